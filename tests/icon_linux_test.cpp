// The icon library as the program loads it, on the real desktop icon theme:
// folders, documents and programs get the theme's icons, pictures show
// themselves, launchers show the icon they name. No GTK main loop runs here,
// as none runs for command-line calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/temp_dir.h"
#include "icons/data_uri.h"
#include "icons/image_codec.h"
#include "icons/placeholder.h"
#include "icons/test_images.h"
#include "platform/icon_extractor.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using icons::RgbaImage;
using testing::decode_png_uri;
using testing::fill_box;
using testing::pixel;
using testing::solid;

// Builds the exact data URI that the extractor is expected to return for a 96-pixel placeholder of
// the given kind, so tests can tell placeholders apart from real icons by plain string comparison.
std::string placeholder_uri(const char* kind) {
  return icons::data_uri("image/png", icons::encode_png(icons::draw_placeholder(kind, 96)));
}

class LinuxIconsTest : public ::testing::Test {
 protected:
  // dir_ is declared before icons_, so the temporary directory already exists when the extractor
  // receives its cache path; the files subdirectory must exist before file() writes into it.
  LinuxIconsTest() : icons_(make_icon_extractor(dir_.file("cache"))) { fs::create_directories(dir_.file("files")); }

  std::string file(const std::string& name, const std::string& content) const {
    std::string path = dir_.file("files/" + name);
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // A theme icon: a whole 96 x 96 picture that is none of the placeholders.
  void expect_theme_icon(const std::string& uri, const std::string& what) const {
    RgbaImage img = decode_png_uri(uri);
    EXPECT_EQ(img.width, 96) << what;
    EXPECT_EQ(img.height, 96) << what;
    // Checking against every placeholder kind catches a fallback that still happens to be 96 x 96.
    for (const char* kind : {"file", "folder", "missing"}) EXPECT_NE(uri, placeholder_uri(kind)) << what;
  }

  testing::TempDir dir_;
  std::unique_ptr<IconExtractor> icons_;
};

TEST_F(LinuxIconsTest, FoldersDocumentsAndProgramsGetTheThemesIcons) {
  std::string folder = dir_.file("files/Projects");
  fs::create_directories(folder);
  std::string text = file("notes.txt", "some notes\n");
  std::string script = file("run.sh", "#!/bin/sh\necho hi\n");
  // Adds the execute bit so the script is seen as a program rather than a plain text document.
  fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);

  std::string folder_icon = icons_->get_data_uri(folder);
  std::string text_icon = icons_->get_data_uri(text);
  expect_theme_icon(folder_icon, "folder");
  expect_theme_icon(text_icon, "text");
  expect_theme_icon(icons_->get_data_uri(script), "script");
  EXPECT_NE(folder_icon, text_icon);
  // A path that does not exist must produce the missing placeholder, not a theme icon or the file
  // placeholder.
  EXPECT_EQ(icons_->get_data_uri(dir_.file("files/absent.txt")), placeholder_uri("missing"));
}

TEST_F(LinuxIconsTest, PicturesShowThemselves) {
  RgbaImage wide = solid(40, 20, {220, 20, 20, 255});
  RgbaImage photo = solid(50, 50, {20, 40, 230, 255});
  // Paints the top five rows white, so the square photo stays opaque at (48, 2), while the wide
  // picture is transparent there.
  fill_box(photo, 0, 0, 50, 5, {250, 250, 250, 255});
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> centre;
    int top_alpha;  // alpha at (48, 2): transparent above a wide picture
  };
  const Case cases[] = {
      {"wide.png", icons::encode_png(wide), {220, 20, 20, 255}, 0},
      {"photo.jpg", icons::encode_jpeg(photo, 95), {20, 40, 230, 255}, 255},
  };
  for (const auto& c : cases) {
    RgbaImage img = decode_png_uri(icons_->get_data_uri(file(c.name, c.bytes)));
    ASSERT_EQ(img.width, 96) << c.name;
    // The tolerance of 6 allows for JPEG rounding at quality 95; the PNG case should match
    // exactly.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(pixel(img, 48, 48)[i], c.centre[i], 6) << c.name << " channel " << i;
    EXPECT_EQ(img.at(48, 2)[3], c.top_alpha) << c.name;
  }
}

TEST_F(LinuxIconsTest, LaunchersShowTheIconTheyName) {
  std::string picture = file("green.png", icons::encode_png(solid(64, 64, {10, 190, 30, 255})));
  std::string by_file =
      file("app.desktop", "[Desktop Entry]\nType=Application\nName=App\nExec=true\nIcon=" + picture + "\n");
  std::string by_name = file("files.desktop",
                             "[Desktop Entry]\nType=Application\nName=Files\nExec=true\n"
                             "Icon=folder\n");
  EXPECT_EQ(pixel(decode_png_uri(icons_->get_data_uri(by_file)), 48, 48), (std::vector<int>{10, 190, 30, 255}));
  expect_theme_icon(icons_->get_data_uri(by_name), "launcher naming a theme icon");
}

TEST_F(LinuxIconsTest, InternetShortcutsOnLinux) {
  std::string picture = file("site.png", icons::encode_png(solid(32, 32, {200, 0, 200, 255})));
  std::string named = file("named.url", "[InternetShortcut]\nURL=https://example.org/\nIconFile=" + picture + "\n");
  std::string plain = file("plain.url", "[InternetShortcut]\nURL=https://example.org/\n");
  EXPECT_EQ(pixel(decode_png_uri(icons_->get_data_uri(named)), 48, 48), (std::vector<int>{200, 0, 200, 255}));
  // Without an IconFile line, the shortcut falls back to a theme icon instead of a placeholder.
  expect_theme_icon(icons_->get_data_uri(plain), "shortcut without an icon line");
}

TEST_F(LinuxIconsTest, WorksFromWorkerThreadsWithoutADisplay) {
  // Removing both display variables makes the extraction run with no display to connect to, as in
  // command-line calls.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::vector<std::string> paths;
  // Even indices get .html and odd ones get .txt, with the same content, so two kinds of document
  // are requested at the same time.
  for (int i = 0; i < 6; ++i) paths.push_back(file("doc" + std::to_string(i) + (i % 2 ? ".txt" : ".html"), "<p>x"));
  std::vector<std::string> results(paths.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Each thread writes only its own slot of results, and i is captured by value, so no lock is
    // needed.
    threads.emplace_back([&, i] { results[i] = icons_->get_data_uri(paths[i]); });
  }
  // All threads are joined before any result is read.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < paths.size(); ++i) expect_theme_icon(results[i], paths[i]);
}

}  // namespace
}  // namespace quillet
