// A temporary home with a desktop (two desktop folders, as on Windows) and a
// data folder, and an application whose scanner looks at that desktop. HOME
// and XDG_CONFIG_HOME point into the temporary folder for the whole test, so
// nothing here can reach the real desktop.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/desktop_scan.h"
#include "core/items/move_journal.h"
#include "core/quillet_app.h"
#include "fakes/fake_platform.h"
#include "fakes/temp_dir.h"
#include "fakes/test_env.h"

namespace quillet::testing {

namespace stdfs = std::filesystem;

struct DesktopWorld {
  TempDir root;
  std::string home = root.file("home");
  std::string desktop = root.file("home/Desktop");
  std::string public_desktop = root.file("public/Desktop");
  std::string data = root.file("data");
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();

  DesktopWorld() {
    stdfs::create_directories(desktop);
    stdfs::create_directories(public_desktop);
    stdfs::create_directories(data);
    set_home(home);
    set_env("XDG_CONFIG_HOME", root.file("config"));
  }

  std::unique_ptr<QuilletApp> make() {
    Platform p = fake_platform(rec);
    p.make_scanner = [d = desktop, pd = public_desktop] {
      return std::make_unique<FolderDesktopScanner>([d, pd] { return std::vector<std::string>{d, pd}; });
    };
    return std::make_unique<QuilletApp>(std::move(p), fake_resources(), data);
  }
  std::string store(const std::string& fence_id) const { return data + "/store/" + fence_id; }
  void write_fences(const Json& fences) const {
    std::ofstream(data + "/fences.json", std::ios::binary) << Json{{"fences", fences}}.dump();
  }
  Json fences_on_disk() const {
    std::ifstream in(data + "/fences.json", std::ios::binary);
    return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}))["fences"];
  }
};

inline void write_file(const std::string& path, const std::string& bytes) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The assistant's way of adding: any placement mode, any path.
inline Json add_by_action(QuilletApp& app, const std::string& fence_id, const std::string& mode,
                          const std::string& path) {
  BridgeReply reply = app.call("ai_apply_action", Json::array({Json{{"type", "fence_add_items"},
                                                                    {"fence_id", fence_id},
                                                                    {"mode", mode},
                                                                    {"paths", Json::array({path})}}}));
  return reply.ok ? reply.result : Json{{"ok", "failed outright: " + reply.error}};
}

inline bool occupied(const std::string& path) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(path, ec));
}

}  // namespace quillet::testing
