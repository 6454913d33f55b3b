// Where the desktop is and how its contents are listed for the assistant.
#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>

#include "core/desktop_scan.h"
#include "core/paths.h"
#include "item_store_support.h"
#include "platform/desktop_dirs.h"

namespace quillet {
namespace {

using namespace testing;

#ifdef _WIN32
// Asks the shell for the folder and converts it to UTF-8 in preferred form. The result is empty if
// the lookup fails, and every '/' becomes '\\' so comparisons use one separator.
std::string known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path)
    out = utf8_path(std::filesystem::path(path).make_preferred());
  CoTaskMemFree(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// Explorer shows the user's own desktop and the public one as one; items
// without an origin go to %USERPROFILE%\Desktop whatever the known folder says.
TEST(DesktopDirs, UserAndPublicDesktopAndUserprofileForItemsWithoutOrigin) {
  // Exactly two folders are expected, the user's own desktop first, then the public one.
  EXPECT_EQ(platform::user_desktop_dirs(),
            (std::vector<std::string>{known_folder(FOLDERID_Desktop), known_folder(FOLDERID_PublicDesktop)}));
  struct Case {
    const char* profile;  // "" = unset
    std::string expect;
  };
  const Case cases[] = {
      {"C:\\Users\\mei", "C:\\Users\\mei\\Desktop"},
      {"D:\\Profiles\\中文", "D:\\Profiles\\中文\\Desktop"},
      {"", known_folder(FOLDERID_Profile) + "\\Desktop"},
  };
  DesktopWorld w;  // puts USERPROFILE back into a temporary folder afterwards
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    // With an empty value, "USERPROFILE=" removes the variable, which covers the unset case.
    _wputenv((L"USERPROFILE=" + fs_path(c.profile).wstring()).c_str());
    EXPECT_EQ(platform::desktop_for_items_without_origin(), c.expect);
  }
  // Points the home back at the world's temporary folder after the cases have changed USERPROFILE.
  set_home(w.home);
}
#else
TEST(DesktopDirs, FollowTheUserDirsFileWithHomeExpanded) {
  struct Case {
    const char* name;
    std::string user_dirs;    // contents of user-dirs.dirs; "-" = no file
    bool config_in_xdg_home;  // file under $XDG_CONFIG_HOME rather than ~/.config
    std::string expect;       // "~" stands for $HOME
  };
  const Case cases[] = {
      {"no file", "-", false, "~/Desktop"},
      {"home relative", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", false, "~/Bureau"},
      {"braced home, trailing slash", "XDG_DESKTOP_DIR=\"${HOME}/Schreibtisch/\"\n", false, "~/Schreibtisch"},
      {"absolute", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"/srv/shared desk\"\n", false,
       "/srv/shared desk"},
      {"escaped quote", "XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n", false, "~/My \"Desk\""},
      {"relative is invalid", "XDG_DESKTOP_DIR=\"Desktop2\"\n", false, "~/Desktop"},
      {"commented out", "#XDG_DESKTOP_DIR=\"$HOME/Other\"\n", false, "~/Desktop"},
      {"other keys only", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", false, "~/Desktop"},
      {"last one wins", "XDG_DESKTOP_DIR=\"$HOME/A\"\nXDG_DESKTOP_DIR=\"$HOME/B\"\n", false, "~/B"},
      {"XDG_CONFIG_HOME is honoured", "XDG_DESKTOP_DIR=\"$HOME/Elsewhere\"\n", true, "~/Elsewhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world per case, so no user-dirs file carries over from the case before.
    DesktopWorld w;  // sets HOME and XDG_CONFIG_HOME
    if (c.config_in_xdg_home) {
      write_file(w.root.file("config/user-dirs.dirs"), c.user_dirs);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
      if (c.user_dirs != "-") write_file(w.home + "/.config/user-dirs.dirs", c.user_dirs);
    }
    // Replaces the leading "~" with this case's home, e.g. "~/Bureau" becomes home + "/Bureau".
    std::string expect = c.expect[0] == '~' ? w.home + c.expect.substr(1) : c.expect;
    EXPECT_EQ(platform::user_desktop_dirs(), std::vector<std::string>{expect});
  }
}

#endif

TEST(DesktopScan, ClassifiesEntries) {
  struct Case {
    const char* name;
    bool folder, link, exec;
    const char* type;
    const char* category;
  };
  // The folder flag decides over the name ("Photos.2024"), extensions match in any case
  // ("Tools.LNK", "report.PDF"), the link flag makes a shortcut, and the exec flag without a known
  // extension makes an application ("run-me").
  const Case cases[] = {
      {"Projects", true, false, true, "folder", "Folders"},
      {"Photos.2024", true, false, true, "folder", "Folders"},
      {"firefox.desktop", false, false, false, "shortcut", "Shortcuts"},
      {"Tools.LNK", false, false, false, "shortcut", "Shortcuts"},
      {"site.url", false, false, false, "shortcut", "Shortcuts"},
      {"notes-link", false, true, false, "shortcut", "Shortcuts"},
      {"setup.exe", false, false, false, "application", "Applications"},
      {"Krita.AppImage", false, false, true, "application", "Applications"},
      {"run-me", false, false, true, "application", "Applications"},
      {"report.PDF", false, false, false, "document", "Documents"},
      {"photo.jpeg", false, false, false, "image", "Images"},
      {"song.flac", false, false, false, "audio", "Audio and video"},
      {"clip.mkv", false, false, false, "video", "Audio and video"},
      {"backup.tar.gz", false, false, false, "archive", "Archives"},
      {".profile", false, false, false, "file", "Other"},
      {"data.bin2", false, false, false, "file", "Other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopKind k = classify_desktop_entry(c.name, c.folder, c.link, c.exec);
    EXPECT_EQ(k.type, c.type);
    EXPECT_EQ(k.category, c.category);
  }
}

TEST(DesktopScan, ListsBothFoldersByCategoryThenNameAndSummarises) {
  DesktopWorld w;
  write_file(w.desktop + "/zeta.txt", "");
  write_file(w.desktop + "/Alpha.txt", "");
  write_file(w.desktop + "/.hidden", "");
  write_file(w.desktop + "/desktop.ini", "");
  write_file(w.public_desktop + "/Shared.lnk", "");
  stdfs::create_directories(w.desktop + "/Projects");
  write_file(w.desktop + "/pic.png", "");
  // The third folder does not exist and is expected to be skipped; .hidden and desktop.ini must
  // not appear in the listing.
  FolderDesktopScanner scanner([&] { return std::vector<std::string>{w.desktop, w.public_desktop, w.root.file("none")}; });

  Json all = scanner.scan_desktop();
  std::vector<std::string> names;
  for (const auto& e : all) {
    names.push_back(e["name"]);
    EXPECT_TRUE(e["path"].is_string() && e["type"].is_string() && e["category"].is_string());
  }
  // Entries are sorted by category first, so Shared.lnk from the public folder sits between the
  // user's own entries; within a category they are sorted by name.
  EXPECT_EQ(names, (std::vector<std::string>{"Projects", "Shared.lnk", "Alpha.txt", "zeta.txt", "pic.png"}));
  EXPECT_EQ(all[1]["path"], w.public_desktop + "/Shared.lnk");
  // The argument caps the number of entries, and 0 gives an empty list.
  EXPECT_EQ(scanner.scan_desktop(2).size(), 2u);
  EXPECT_TRUE(scanner.scan_desktop(0).empty());

  Json summary = scanner.summarize(all);
  // Names are grouped under their category, in the same category order, and categories with no
  // entries are left out.
  EXPECT_EQ(summary.dump(), R"({"Folders":["Projects"],"Shortcuts":["Shared.lnk"],"Documents":["Alpha.txt","zeta.txt"],)"
                            R"("Images":["pic.png"]})");
  // Records from elsewhere: unknown categories after the known ones, names from paths.
  Json mixed = Json::parse(R"([{"category":"Custom","path":"/d/x.bin"},{"category":"Images","name":"b.png"},
                               "not a record",{"path":"/d/odd"}])");
  // Non-objects are skipped, a record without a category goes under "Other", a missing name is
  // taken from the last part of the path, and unknown categories come after the known ones.
  EXPECT_EQ(scanner.summarize(mixed).dump(), R"({"Images":["b.png"],"Other":["odd"],"Custom":["x.bin"]})");
  EXPECT_EQ(scanner.summarize(Json::array()), Json::object());
}

}  // namespace
}  // namespace quillet
