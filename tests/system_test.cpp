// The main page's images, start values, wallpaper fit and open-source
// notices, over a module folder and data folder made for each test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/bridge.h"
#include "core/data_uri.h"
#include "core/quillet_app.h"
#include "core/system/licenses.h"
#include "fakes/fake_platform.h"
#include "fakes/temp_dir.h"
#include "icons/image_fit.h"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;

// Like DesktopApp but over the plain fake platform, so there are no desktop services. The module
// folder is where images and licence files are read from.
struct ModuleApp {
  TempDir data, module;
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::unique_ptr<QuilletApp> app;
  ModuleApp() {
    app = std::make_unique<QuilletApp>(fake_platform(rec), AppResources{module.str(), "<html></html>", "<html></html>"},
                                       data.str());
  }
  Json call(const std::string& name, Json args = Json::array()) {
    BridgeReply r = app->call(name, args);
    EXPECT_TRUE(r.ok) << r.error;
    return r.result;
  }
  // Writes bytes under the module folder, creating parent folders. u8path reads rel as UTF-8, so
  // non-ASCII folder names such as 格式範本 reach the file system intact.
  void write(const std::string& rel, const std::string& bytes) {
    fs::path p = fs::path(module.str()) / fs::u8path(rel);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
};

TEST(Base64, PaddingForEveryRemainder) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\x00\xfe", 3), "/wD+"}};
  // Input lengths 0 to 4 cover every remainder mod 3: two '=' after one leftover byte, one after
  // two, none after three. The last case has an explicit length so its zero byte is kept.
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_base64(in), out) << in;
}

TEST(WallpaperFit, KeepsTheAspectAndNeverEnlarges) {
  struct Case {
    int w, h, max_w, max_h, out_w, out_h;
  };
  // 3000x10 scales by 0.64 to 6.4, kept as 6, and 10x5000 gives 2.16, kept as 2, so results round
  // down. 5000x1 would give 0.384 but stays 1 high, so a side never drops to 0. 2561x1440 gives
  // 1440×2560/2561 ≈ 1439.44, hence 1439.
  const Case cases[] = {
      {4000, 3000, 1920, 1080, 1440, 1080}, {800, 600, 1920, 1080, 800, 600},  {2000, 1000, 1920, 1080, 1920, 960},
      {1920, 1080, 1920, 1080, 1920, 1080}, {3000, 10, 1920, 1080, 1920, 6},    {10, 5000, 1920, 1080, 2, 1080},
      {5000, 1, 1920, 1080, 1920, 1},       {2561, 1440, 2560, 1440, 2560, 1439},
  };
  for (const auto& c : cases) {
    auto [w, h] = fit_within(c.w, c.h, c.max_w, c.max_h);
    EXPECT_EQ(w, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.out_h) << c.w << "x" << c.h;
  }
}

TEST(MainPageValues, ImagesAreDataUrisOfTheFilesPresent) {
  ModuleApp m;
  m.write("格式範本/logo.png", "PNGDATA");
  m.write("格式範本/logo.ico", std::string("\0\0\1\0", 4));
  // No gear file exists, so its entry is an empty string rather than absent. The .ico bytes
  // include zeros and are labelled image/x-icon.
  Json images = m.call("get_images");
  EXPECT_EQ(images, (Json{{"logo", "data:image/png;base64," + encode_base64("PNGDATA")},
                          {"logo_ico", "data:image/x-icon;base64," + encode_base64(std::string("\0\0\1\0", 4))},
                          {"gear", ""}}));
}

TEST(MainPageValues, InitialStateNamesLanguageAndDataFolder) {
  ModuleApp m;
  m.call("set_language", Json::array({"zh-Hant"}));
  // Returns the language just set together with the data folder path.
  EXPECT_EQ(m.call("get_initial_state"), (Json{{"language", "zh-Hant"}, {"data_path", m.app->APP_DIR}}));
}

TEST(MainPageValues, WithoutDesktopServicesTheWallpaperIsEmptyAndAutostartFails) {
  ModuleApp m;  // the fake platform has no desktop services
  EXPECT_EQ(m.call("get_wallpaper"), (Json{{"data", ""}, {"w", 1920}, {"h", 1080}}));
  // set_autostart fails with ok false and reports the stored value, true, which get_autostart
  // confirms is unchanged.
  EXPECT_EQ(m.call("set_autostart", Json::array({false})), (Json{{"ok", false}, {"enabled", true}}));
  EXPECT_EQ(m.call("get_autostart"), (Json{{"enabled", true}}));
  Json opened = m.call("open_url", Json::array({"https://example.org"}));
  EXPECT_EQ(opened["ok"], false);
  EXPECT_FALSE(opened["error"].get<std::string>().empty());
}

// ---- Open-source notices ----------------------------------------------------

std::string rule() {
  std::string line;
  // Builds a separator of 60 copies of one three-byte UTF-8 character, the rule drawn around each
  // file heading in a body.
  for (int i = 0; i < 60; ++i) line += "\xE2\x94\x80";
  return line;
}

TEST(Notices, NoFolderGivesAnEmptyList) {
  ModuleApp m;
  // Without a licenses folder in the module the list is empty rather than an error.
  EXPECT_EQ(m.call("get_third_party_licenses"), (Json{{"items", Json::array()}}));
}

TEST(Notices, ComponentsAreNamedSortedAndLabelled) {
  ModuleApp m;
  // Only .dist-info folders count, and only files named LICENSE, LICENCE or License with any
  // suffix. These may sit at the top level or in a licenses subfolder, where NOTICE also counts.
  // notice.md and COPYING at the top level do not count, so alpha-3 has no files and is dropped.
  m.write("licenses/foo-bar-1.2.dist-info/LICENSE", "Permission is hereby granted, free of charge, to anyone\n\n");
  m.write("licenses/foo-bar-1.2.dist-info/licenses/NOTICE", "Notice text\n");
  m.write("licenses/Zeta.dist-info/LICENSE.txt", "Apache License\nVersion 2.0\n");
  m.write("licenses/alpha-3.dist-info/notice.md", "not a licence file");
  m.write("licenses/beta-2.dist-info/License-APACHE", "Apache License");
  m.write("licenses/not-metadata-1.0/LICENSE", "ignored");
  m.write("licenses/gamma-1.dist-info/licenses/LICENSE.md", "bsd");
  m.write("licenses/gamma-1.dist-info/licenses/LICENSE", "plain");
  m.write("licenses/gamma-1.dist-info/COPYING", "ignored");
  m.write("licenses/gamma-1.dist-info/LICENCE.txt", "dotted");
  Json items = m.call("get_third_party_licenses")["items"];
  // alpha-3 and not-metadata-1.0 are left out, leaving four.
  ASSERT_EQ(items.size(), 4u) << items.dump(2);
  // Code-point order puts the capital Z first.
  EXPECT_EQ(items[0], (Json{{"name", "Zeta"}, {"version", ""}, {"license_file", "LICENSE.txt"},
                            {"body", "Apache License\nVersion 2.0"}, {"license_type", "Apache-2.0"}}));
  EXPECT_EQ(items[1]["name"], "beta");
  EXPECT_EQ(items[1]["license_file"], "License-APACHE");
  // With several files, each file's text is preceded by a rule, its indented relative name and
  // another rule. The first file's trailing blank line is kept; only the end of the whole body is
  // trimmed.
  EXPECT_EQ(items[2], (Json{{"name", "foo-bar"}, {"version", "1.2"}, {"license_file", "LICENSE · licenses/NOTICE"},
                            {"body", rule() + "\n  LICENSE\n" + rule() +
                                         "\nPermission is hereby granted, free of charge, to anyone\n\n" + rule() +
                                         "\n  licenses/NOTICE\n" + rule() + "\nNotice text"},
                            {"license_type", "MIT"}}));
  EXPECT_EQ(items[3]["name"], "gamma");
  // Files are listed sorted by relative path and joined with " · "; COPYING is absent.
  EXPECT_EQ(items[3]["license_file"], "LICENCE.txt · licenses/LICENSE · licenses/LICENSE.md");
}

TEST(Notices, UndecodableBytesAreReplacedAndFoldersNamedLikeLicencesSkipped) {
  ModuleApp m;
  // A lone \xE9 byte is not valid UTF-8 and comes back as the replacement character.
  m.write("licenses/odd-1.dist-info/LICENSE", "caf\xE9 license\n");
  // A directory named LICENSE inside licenses/ is skipped, leaving one file.
  fs::create_directories(fs::path(m.module.str()) / "licenses/odd-1.dist-info/licenses/LICENSE");
  Json items = m.call("get_third_party_licenses")["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["body"], "caf\xEF\xBF\xBD license");
  EXPECT_EQ(items[0]["license_file"], "LICENSE");
}

TEST(Notices, AnUnreadableLicenceFileFailsTheCall) {
  ModuleApp m;
  fs::create_directories(fs::path(m.module.str()) / "licenses/dir-1.dist-info/LICENSE");  // a folder, skipped
  fs::path locked = fs::path(m.module.str()) / "licenses/locked-1.dist-info/LICENSE";
  m.write("licenses/locked-1.dist-info/LICENSE", "x");
  // Removing all permissions makes opening fail. A process that can read anything, such as root,
  // skips the test via the check below.
  fs::permissions(locked, fs::perms::none);
  if (std::ifstream(locked)) GTEST_SKIP() << "running with permission to read anything";
  BridgeReply r = m.app->call("get_third_party_licenses", Json::array());
  EXPECT_FALSE(r.ok);
  // The error names the file that could not be read.
  EXPECT_NE(r.error.find("LICENSE"), std::string::npos) << r.error;
}

TEST(Notices, LicenceTypesInPriorityOrder) {
  // Earlier rules win: Apache over MIT wording, LGPL over GPL. "Python Software Foundation" alone
  // is Other, ISC needs "and/or distribute", and BSD-3-Clause needs "Neither the name of".
  // Matching ignores case. Only the first 6000 characters are scanned: 5989 x plus the
  // 11-character phrase ends exactly at 6000, while 6000 x push the phrase out.
  const std::pair<std::string, std::string> cases[] = {
      {"Apache License ... Permission is hereby granted, free of charge", "Apache-2.0"},
      {"GNU LESSER GENERAL PUBLIC LICENSE ... GNU General Public License", "LGPL"},
      {"under the Lesser General Public License", "LGPL"},
      {"GNU Affero General Public License", "AGPL"},
      {"GNU General Public License v3", "GPL"},
      {"Mozilla Public License Version 2.0", "MPL-2.0"},
      {"Python Software Foundation License", "PSF"},
      {"Python Software Foundation", "Other"},
      {"permission is hereby granted, free of charge, to any person", "MIT"},
      {"Permission to use, copy, modify, and/or distribute this software", "ISC"},
      {"Permission to use, copy, modify, and sell", "Other"},
      {"Redistribution and use in source and binary forms ... Neither the name of", "BSD-3-Clause"},
      {"Redistribution and use in source and binary forms", "BSD-2-Clause"},
      {"This is free and unencumbered software released into the public domain.", "Unlicense"},
      {"The MIT License", "MIT"},
      {"a BSD-style licence", "BSD"},
      {"", "Other"},
      {std::string(6000, 'x') + "mit license", "Other"},
      {std::string(5989, 'x') + "mit license", "MIT"},
      // Characters, not bytes: 3000 two-byte letters leave room for the phrase.
      {[] { std::string s; for (int i = 0; i < 3000; ++i) s += "\xC3\xA9"; return s + "mit license"; }(), "MIT"},
  };
  // substr keeps failure messages short for the long inputs.
  for (const auto& [text, type] : cases) EXPECT_EQ(classify_license(text), type) << text.substr(0, 80);
}

}  // namespace
}  // namespace quillet::testing
