// The user's files on Windows: a home reached through a folder link (a
// junction on Windows, a Linux link under Wine), names that differ only in
// letter case, and a stored file that another program holds open when it
// should go back to the desktop.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>

#include "fakes/bridge_calls.h"
#include "fakes/fence_records.h"
#include "folder_link.h"
#include "item_store_support.h"

namespace quillet {
namespace {

using namespace testing;
using testing::win32_links::FolderLink;

Json call(QuilletApp& app, const std::string& op, Json args) { return page_call(app, op, std::move(args)); }

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(WindowsPlaces, TheDesktopReachedThroughAFolderLinkIsStillTheDesktop) {
  TempDir root;
  const std::string real_home = root.file("real-home"), link_home = root.file("home");
  const std::string real_data = root.file("real-data"), link_data = root.file("data");
  stdfs::create_directories(real_home + "/Desktop");
  stdfs::create_directories(real_data);
  FolderLink home_link(link_home, real_home), data_link(link_data, real_data);
  if (!home_link.made() || !data_link.made()) GTEST_SKIP() << "no folder links here";
  set_home(link_home);
  write_file(real_home + "/Desktop/a.txt", "A");
  write_file(real_data + "/fences.json", R"({"fences":[{"id":"f1"},{"id":"f2"}]})");
  auto rec = std::make_shared<Recorder>();
  rec->desktop_dirs = {link_home + "/Desktop"};
  auto app = std::make_unique<QuilletApp>(fake_platform(rec), fake_resources(), link_data);

  // The real places, and the same in capitals: Windows names them alike.
  for (const std::string& p : {real_home + "/Desktop", real_home, real_data, upper(real_home + "/Desktop"),
                               upper(link_home + "/desktop"), root.str()})
    for (const char* mode : {"move", "copy"}) {
      Json r = add_by_action(*app, "f1", mode, p);
      EXPECT_EQ(r["ok"], false) << p << " " << mode << r;
    }
  EXPECT_EQ(read_file(real_home + "/Desktop/a.txt"), "A");

  // A stored item named by its real path is still the stored item: it moves
  // with its record and keeps its place on the desktop.
  EXPECT_EQ(app->item_store().add_paths("f1", Json::array({link_home + "/Desktop/a.txt"}), "move").added, 1);
  std::string stored = fence_record(*app, "f1")->at("items")[0]["path"];
  std::string real_stored = real_data + stored.substr(link_data.size());
  EXPECT_EQ(app->item_store().add_paths("f2", Json::array({upper(real_stored)}), "move").added, 1);
  EXPECT_TRUE(fence_record(*app, "f1")->at("items").empty());
  EXPECT_EQ(fence_record(*app, "f2")->at("items")[0]["origin"], link_home + "/Desktop/a.txt");
  app->shutdown();
  app.reset();
  EXPECT_EQ(read_file(real_home + "/Desktop/a.txt"), "A");
}

TEST(WindowsGiveBack, AStoredFileInUseStaysInItsFenceUntilItIsFree) {
  DesktopWorld w;
  w.write_fences(Json::parse(R"([{"id":"f1"}])"));
  write_file(w.desktop + "/a.txt", "A");
  auto app = w.make();
  call(*app, "fence_add_items", Json::array({"f1", Json::array({"a.txt"})}));
  Json item = fence_record(*app, "f1")->at("items")[0];
  {
    // Another program reading the file, without letting it be moved.
    win32::FileHandle held(CreateFileW(win32::widen(item["path"].get<std::string>()).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    Json r = call(*app, "fence_remove_item", Json::array({"f1", item["id"]}));
    EXPECT_EQ(r["ok"], false) << r;
    EXPECT_NE(r["error"].get<std::string>().find("a.txt"), std::string::npos) << r;
    EXPECT_EQ(fence_record(*app, "f1")->at("items").size(), 1u);
    EXPECT_EQ(w.fences_on_disk()[0]["items"].size(), 1u);
  }
  EXPECT_EQ(call(*app, "fence_remove_item", Json::array({"f1", item["id"]}))["ok"], true);
  EXPECT_EQ(read_file(w.desktop + "/a.txt"), "A");
}

}  // namespace
}  // namespace quillet
