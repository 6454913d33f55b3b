// A QuilletApp for assistant tests, in a world of its own: HOME, PATH, the
// program folder with its rule documents and the data folder all live in one
// temporary folder, so no test ever touches the real ~/.claude. A scripted
// desktop scanner stands in for the desktop.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/quillet_app.h"
#include "fakes/fake_platform.h"
#include "fakes/temp_dir.h"

namespace quillet::testing {

class ScriptedScanner : public DesktopScanner {
 public:
  ScriptedScanner(std::shared_ptr<Json> items, std::shared_ptr<Json> summary, std::vector<std::string> dirs)
      : items_(std::move(items)), summary_(std::move(summary)), dirs_(std::move(dirs)) {}
  std::vector<std::string> desktop_dirs() override { return dirs_; }
  Json scan_desktop(int limit) override {
    if (items_->is_string()) throw std::runtime_error(items_->get<std::string>());
    Json out = Json::array();
    for (const auto& it : *items_)
      if (static_cast<int>(out.size()) < limit) out.push_back(it);
    return out;
  }
  Json summarize(const Json&) override { return *summary_; }

 private:
  std::shared_ptr<Json> items_, summary_;
  std::vector<std::string> dirs_;
};

// Sets an environment variable for the test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct AssistantEnv {
  TempDir dir;
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::shared_ptr<Json> desktop_items = std::make_shared<Json>(Json::array());
  std::shared_ptr<Json> desktop_summary = std::make_shared<Json>(Json::object());
  ScopedEnv home{"HOME", dir.file("home")};
  // Our own bin folder first, then the system's for sh, sleep and cat.
  ScopedEnv path{"PATH", dir.file("bin") + ":/usr/local/bin:/usr/bin:/bin"};
  ScopedEnv npm_prefix{"NPM_CONFIG_PREFIX", ""};

  AssistantEnv() {
    ::unsetenv("npm_config_prefix");
    ::unsetenv("NPM_CONFIG_PREFIX");
    for (const char* sub : {"home", "bin", "module/architecture", "data"})
      std::filesystem::create_directories(dir.file(sub));
  }

  std::string module_dir() const { return dir.file("module"); }
  std::string arch_dir() const { return dir.file("module/architecture"); }
  std::string data_dir() const { return dir.file("data"); }
  std::string home_dir() const { return dir.file("home"); }
  // The one folder the desktop is made of (listed by the scripted scanner).
  std::string desktop_dir() const { return dir.file("desk"); }
  Json read_settings() const { return Json::parse(dir.read("data/settings.json")); }

  std::unique_ptr<QuilletApp> make() {
    Platform p = fake_platform(rec);
    auto items = desktop_items;
    auto summary = desktop_summary;
    p.make_scanner = [items, summary, desk = desktop_dir()] {
      return std::make_unique<ScriptedScanner>(items, summary, std::vector<std::string>{desk});
    };
    return std::make_unique<QuilletApp>(std::move(p), AppResources{module_dir(), "<html></html>", "<html></html>"},
                                        data_dir());
  }

  // Writes an executable file (a script with its #! line) at `rel` under the temp folder.
  std::string write_script(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(dir.file(rel)).parent_path());
    dir.write(rel, text);
    ::chmod(dir.file(rel).c_str(), 0755);
    return dir.file(rel);
  }
};

}  // namespace quillet::testing
