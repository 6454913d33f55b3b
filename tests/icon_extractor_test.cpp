// The caching icon extractor over a counting icon source: which picture a
// path gets, when extraction happens, and what the disk cache holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/temp_dir.h"
#include "icons/cached_icon_extractor.h"
#include "icons/counting_icon_source.h"
#include "icons/image_codec.h"
#include "icons/test_images.h"

namespace quillet::icons {
namespace {

namespace fs = std::filesystem;
using testing::decode_png_uri;
using testing::fill_box;
using testing::IconSourceScript;
using testing::pixel;
using testing::solid;

// Centre pixels of the file, folder and missing placeholders, at alpha 230, as the placeholder
// test in the pixel tests also expects.
const std::vector<int> kFileGrey{140, 147, 163, 230};
const std::vector<int> kFolderBlue{79, 140, 255, 230};
const std::vector<int> kMissingRed{255, 94, 108, 230};
const Rgba kOrange{250, 120, 0, 255};
const Rgba kTeal{0, 128, 128, 255};
const Rgba kPurple{120, 0, 160, 255};

class IconExtractorTest : public ::testing::Test {
 protected:
  // By default every test's source gives a 64 x 64 opaque orange jumbo icon, so a real extraction
  // shows orange at the centre.
  IconExtractorTest() {
    script_->jumbo = solid(64, 64, kOrange);
    fs::create_directories(files());
  }

  // Without a script, the extractor uses the fixture's script_. Calls from several extractors made
  // in one test then add up on the same counters.
  std::unique_ptr<CachedIconExtractor> make(std::shared_ptr<IconSourceScript> script = nullptr) {
    return std::make_unique<CachedIconExtractor>(
        cache_dir(), std::make_unique<testing::CountingIconSource>(script ? script : script_));
  }
  std::string cache_dir() const { return dir_.file("cache/icons"); }
  std::string files() const { return dir_.file("files"); }
  // Writes `content` to files()/name in binary mode and returns the full path, so the file exists
  // and has a modification time before any extraction.
  std::string file(const std::string& name, const std::string& content = "x") const {
    std::ofstream(fs::path(files()) / name, std::ios::binary) << content;
    return (fs::path(files()) / name).string();
  }
  // Names are sorted so a list of cache files can be compared directly.
  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cache_dir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Gives an empty vector for anything that is not 96 x 96. A wrong size then fails the comparison
  // instead of reading a pixel that is not there.
  static std::vector<int> centre(const std::string& uri) {
    RgbaImage img = decode_png_uri(uri);
    if (img.width != 96 || img.height != 96) return {};
    return pixel(img, 48, 48);
  }

  testing::TempDir dir_;
  std::shared_ptr<IconSourceScript> script_ = std::make_shared<IconSourceScript>();
};

TEST_F(IconExtractorTest, PathsWithoutAnIconGetTheirPlaceholder) {
  auto icons = make();
  EXPECT_TRUE(fs::is_directory(cache_dir())) << "the cache folder and its parents are created";
  // An empty path gives the file placeholder and a path that does not exist gives the missing one.
  // Neither asks the source, so jumbo_calls stays 0.
  EXPECT_EQ(centre(icons->get_data_uri("")), kFileGrey);
  EXPECT_EQ(centre(icons->get_data_uri(files() + "/nothing-here.txt")), kMissingRed);
  EXPECT_EQ(script_->jumbo_calls, 0);
}

TEST_F(IconExtractorTest, ExtractsOnceAndAgainAfterTheFileChanges) {
  auto icons = make();
  std::string path = file("notes.txt");
  std::string first = icons->get_data_uri(path);
  // The 64 px orange picture is scaled up to 96; the second call is answered without a second
  // extraction.
  EXPECT_EQ(centre(first), (std::vector<int>{250, 120, 0, 255}));
  EXPECT_EQ(icons->get_data_uri(path), first);
  EXPECT_EQ(script_->jumbo_calls, 1);
  ASSERT_EQ(cache_files().size(), 1u);
  std::string old_file = cache_files()[0];

  // Moving the modification time 10 s ahead makes a new cache key, so the file is extracted again
  // and now shows teal. The first PNG is left on disk beside the new one.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
  script_->jumbo = solid(64, 64, kTeal);
  EXPECT_EQ(centre(icons->get_data_uri(path)), (std::vector<int>{0, 128, 128, 255}));
  EXPECT_EQ(script_->jumbo_calls, 2);
  auto now = cache_files();
  EXPECT_EQ(now.size(), 2u);
  EXPECT_NE(std::find(now.begin(), now.end(), old_file), now.end()) << "the old cache file stays";
}

TEST_F(IconExtractorTest, TheDiskCacheAnswersANewExtractor) {
  std::string path = file("report.pdf");
  std::string uri = make()->get_data_uri(path);
  // The fresh script's pictures are empty and its counters are zero. Equal URIs with no calls at
  // all prove the second extractor read the first one's file from disk, on both calls.
  auto fresh = std::make_shared<IconSourceScript>();
  auto second = make(fresh);
  EXPECT_EQ(second->get_data_uri(path), uri);
  EXPECT_EQ(second->get_data_uri(path), uri);
  EXPECT_EQ(fresh->jumbo_calls + fresh->large_calls, 0);
}

TEST_F(IconExtractorTest, CacheFileIsNamedByVersionPathAndWholeSeconds) {
  std::string path = file("key.txt");
  // A modification time of 1700000000 s plus 900 ms. The key below uses only the whole seconds, so
  // the fraction must not reach the name.
  auto when = std::chrono::sys_seconds(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(900);
  fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
  make()->get_data_uri(path);
  // The cache name is md5_hex of "v3|", the absolute, lexically normalised path in the platform's
  // preferred form, "|" and the whole seconds, with ".png" appended.
  std::string key = md5_hex("v3|" + fs::absolute(path).lexically_normal().make_preferred().string() + "|1700000000");
  EXPECT_EQ(cache_files(), std::vector<std::string>{key + ".png"});
  std::ifstream in(fs::path(cache_dir()) / (key + ".png"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Reading through a new extractor must give the disk bytes base64-encoded unchanged, not a
  // re-encoded picture.
  EXPECT_EQ(make()->get_data_uri(path), "data:image/png;base64," + base64_encode(bytes))
      << "the data URI carries exactly the cached PNG";
}

TEST_F(IconExtractorTest, OneFileSpelledSeveralWaysSharesOneIcon) {
  std::string path = file("same.txt");
  fs::create_directories(files() + "/sub");
  auto icons = make();
  // Spellings with "./sub/..", a doubled slash and a trailing slash. Each must normalise to the
  // same path as the plain one, and so to the same key.
  const std::string spellings[] = {
      path,
      files() + "/./sub/../same.txt",
      files() + "//same.txt",
      path + "/",
  };
  std::string first = icons->get_data_uri(path);
  for (const auto& s : spellings) EXPECT_EQ(icons->get_data_uri(s), first) << s;

  // Relative paths resolve against the process's working directory, which is changed here and put
  // back afterwards. One jumbo call and one cache file for all six spellings show that they share
  // a single entry.
  auto cwd = fs::current_path();
  fs::current_path(files());
  EXPECT_EQ(icons->get_data_uri("same.txt"), first);
  EXPECT_EQ(icons->get_data_uri("sub/../same.txt"), first);
  fs::current_path(cwd);
  EXPECT_EQ(script_->jumbo_calls, 1);
  EXPECT_EQ(cache_files().size(), 1u);
}

TEST_F(IconExtractorTest, SmallPicturesAreCroppedCentredAndScaled) {
  // A 32 x 16 transparent picture with a 20 x 10 purple box at (6, 3). It is cropped to 20 x 10,
  // centred on a 20 x 20 square in rows 5 to 14, then scaled by 4.8 to 96. That fills the full
  // width and leaves rows near the top and bottom clear.
  script_->jumbo = RgbaImage(32, 16);
  fill_box(script_->jumbo, 6, 3, 26, 13, kPurple);
  RgbaImage img = decode_png_uri(make()->get_data_uri(file("wide.txt")));
  ASSERT_EQ(img.width, 96);
  ASSERT_EQ(img.height, 96);
  EXPECT_EQ(pixel(img, 48, 48), (std::vector<int>{120, 0, 160, 255}));
  EXPECT_EQ(pixel(img, 0, 48)[3], 255) << "the content spans the full width";
  EXPECT_EQ(pixel(img, 48, 5)[3], 0) << "and is centred vertically";
  EXPECT_EQ(pixel(img, 48, 90)[3], 0);
}

// Each case sets what the jumbo and large requests return or whether they throw, and whether the
// path is a folder. It then checks the centre colour and how many times the large request ran.
TEST_F(IconExtractorTest, StrategiesAreTriedInOrder) {
  struct Case {
    const char* name;
    RgbaImage jumbo;
    RgbaImage large;
    bool jumbo_throws;
    bool large_throws;
    bool is_folder;
    std::vector<int> centre;
    int large_calls;
  };
  // Alpha 16 everywhere is still blank, since a picture needs some alpha above 16 to count.
  const RgbaImage faint = solid(48, 48, {0, 0, 0, 16});
  const std::vector<Case> cases = {
      {"a visible jumbo icon is enough",
       solid(8, 8, kOrange),
       solid(8, 8, kTeal),
       false,
       false,
       false,
       {250, 120, 0, 255},
       0},
      {"a blank jumbo icon falls back to the large one",
       faint,
       solid(8, 8, kTeal),
       false,
       false,
       false,
       {0, 128, 128, 255},
       1},
      {"a failing jumbo icon counts as none",
       solid(8, 8, kOrange),
       solid(8, 8, kTeal),
       true,
       false,
       false,
       {0, 128, 128, 255},
       1},
      {"both blank: the file placeholder", faint, faint, false, false, false, kFileGrey, 1},
      {"both blank on a folder: the folder placeholder", faint, RgbaImage{}, false, false, true, kFolderBlue, 1},
      {"any error: the file placeholder", faint, faint, false, true, true, kFileGrey, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto script = std::make_shared<IconSourceScript>();
    script->jumbo = c.jumbo;
    script->large = c.large;
    script->jumbo_throws = c.jumbo_throws;
    script->large_throws = c.large_throws;
    // Each case uses its own path, so no case can be answered by the cache entry of an earlier
    // one.
    std::string path = files() + "/case" + std::to_string(n++);
    if (c.is_folder) {
      fs::create_directories(path);
    } else {
      std::ofstream(path) << "x";
    }
    // The last case throws from the large request on a folder and still gets the file placeholder,
    // not the folder one. An error wins over the path's kind.
    EXPECT_EQ(centre(make(script)->get_data_uri(path)), c.centre) << c.name;
    EXPECT_EQ(script->large_calls, c.large_calls) << c.name;
  }
}

// Alpha 10 is blank, so the placeholder is returned but neither kept nor written. The second call
// asks the source again, and the cache folder stays empty.
TEST_F(IconExtractorTest, BlankIconsAreNotCachedAndAreTriedAgain) {
  script_->jumbo = solid(48, 48, {0, 0, 0, 10});
  auto icons = make();
  std::string path = file("faint.txt");
  EXPECT_EQ(centre(icons->get_data_uri(path)), kFileGrey);
  EXPECT_EQ(centre(icons->get_data_uri(path)), kFileGrey);
  EXPECT_EQ(script_->jumbo_calls, 2);
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(IconExtractorTest, ACacheThatCannotBeWrittenStillGivesIcons) {
  // The cache folder's place is taken by a file: nothing can be stored there.
  std::ofstream(dir_.file("blocked")) << "x";
  // The cache folder would sit under a regular file, so neither the folder nor any PNG in it can
  // be created.
  CachedIconExtractor icons(dir_.file("blocked") + "/icons", std::make_unique<testing::CountingIconSource>(script_));
  std::string path = file("doc.txt");
  EXPECT_EQ(centre(icons.get_data_uri(path)), (std::vector<int>{250, 120, 0, 255}));
  EXPECT_EQ(centre(icons.get_data_uri(path)), (std::vector<int>{250, 120, 0, 255}));
  // With no disk cache, the in-memory copy still answers the second call.
  EXPECT_EQ(script_->jumbo_calls, 1) << "memory still answers the second call";
}

TEST_F(IconExtractorTest, ACacheFileCutShortIsReplaced) {
  std::string path = file("crash.txt");
  make()->get_data_uri(path);
  ASSERT_EQ(cache_files().size(), 1u);
  fs::path cached = fs::path(cache_dir()) / cache_files()[0];
  std::ifstream in(cached, std::ios::binary);
  std::string whole((std::istreambuf_iterator<char>(in)), {});
  in.close();
  // Keeps only the first half of the PNG, as a write cut off partway would.
  std::ofstream(cached, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);

  auto again = make();
  // The new extractor must reject the cut file and extract again, making two jumbo calls in all.
  // It then writes a whole file byte for byte equal to the first one.
  std::string uri = again->get_data_uri(path);
  EXPECT_EQ(centre(uri), (std::vector<int>{250, 120, 0, 255}));
  EXPECT_EQ(script_->jumbo_calls, 2);
  std::ifstream reread(cached, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(reread)), {}), whole);
}

TEST_F(IconExtractorTest, InternetShortcutsShowTheIconTheyName) {
  const Rgba green{0, 200, 0, 255};
  // An .ico holding 16, 48 and 32 px pictures, so only the 48 px green one should be picked.
  std::string ico = file(
      "site.ico", testing::make_ico(
                      {{solid(16, 16, {255, 0, 0, 255})}, {solid(48, 48, green)}, {solid(32, 32, {0, 0, 255, 255})}}));
  // An .ico whose single picture is fully transparent.
  std::string blank_ico = file("blank.ico", testing::make_ico({{RgbaImage(32, 32), true}}));
  std::string library = file("shell.dll", "MZ");
  // Lets the second case name the files folder through %QUILLET_TEST_ICONS%; it is unset at the
  // end of the test.
  setenv("QUILLET_TEST_ICONS", files().c_str(), 1);
  script_->library = solid(32, 32, kPurple);

  struct Case {
    const char* name;
    const char* file_name;
    std::string text;
    std::vector<int> centre;
    int jumbo_calls;
    std::vector<std::pair<std::string, int>> library_calls;
  };
  const std::vector<int> orange{250, 120, 0, 255};
  const std::vector<int> ico_green{0, 200, 0, 255};
  const std::vector<int> purple{120, 0, 160, 255};
  // Each case gives the .url text, the expected centre colour, the number of times the shell's
  // jumbo icon was asked for, and the (file, index) pairs passed to the icon library request. A
  // shortcut whose icon lines give nothing usable falls back to the shell's orange icon.
  const std::vector<Case> cases = {
      {"the largest picture of an .ico",
       "a.url",
       "[InternetShortcut]\r\nURL=https://x\r\nIconFile=" + ico + "\r\n",
       ico_green,
       0,
       {}},
      {"keys in any case, an environment reference, a later line wins",
       "b.URL",
       "[x]\niconfile=/nowhere.ico\n  ICONFILE = ignored\nIconFile=%QUILLET_TEST_ICONS%/site.ico\n",
       ico_green,
       0,
       {}},
      {"an icon library with its index", "c.url", "IconFile=" + library + "\nIconIndex=3\n", purple, 0, {{library, 3}}},
      {"an index that is no number counts as 0",
       "d.url",
       "IconIndex=three\nIconFile=" + library + "\n",
       purple,
       0,
       {{library, 0}}},
      {"no icon lines: the shell's icon", "e.url", "[InternetShortcut]\nURL=https://x\n", orange, 1, {}},
      {"an icon file that is not there: the shell's icon",
       "f.url",
       "IconFile=" + files() + "/gone.ico\n",
       orange,
       1,
       {}},
      {"a blank icon file: the shell's icon", "g.url", "IconFile=" + blank_ico + "\n", orange, 1, {}},
      {"undecodable bytes do not stop the reading", "h.url", "\xff\xfe junk\nIconFile=" + ico + "\n", ico_green, 0, {}},
  };
  for (const auto& c : cases) {
    auto script = std::make_shared<IconSourceScript>();
    // A new script per case starts every counter at zero while keeping the fixture's jumbo and
    // library pictures.
    script->jumbo = script_->jumbo;
    script->library = script_->library;
    std::string path = file(c.file_name, c.text);
    EXPECT_EQ(centre(make(script)->get_data_uri(path)), c.centre) << c.name;
    EXPECT_EQ(script->jumbo_calls, c.jumbo_calls) << c.name;
    EXPECT_EQ(script->library_calls, c.library_calls) << c.name;
  }
  unsetenv("QUILLET_TEST_ICONS");
}

// 8 threads each run 20 rounds over 5 files, 800 calls in all, racing to extract and store the
// same entries.
TEST_F(IconExtractorTest, ManyThreadsGetWholeIconsAndLeaveNoTemporaryFiles) {
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) paths.push_back(file("f" + std::to_string(i) + ".txt"));
  auto icons = make();
  std::vector<std::vector<std::string>> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (const auto& p : paths) seen[t].push_back(icons->get_data_uri(p));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Every file gets the same orange picture, so each URI from every thread must equal this one; a
  // torn or half-read PNG would differ.
  const std::string expected = icons->get_data_uri(paths[0]);
  for (const auto& results : seen) {
    for (const auto& uri : results) ASSERT_EQ(uri, expected);
  }
  // Exactly five names means one PNG per file, with no duplicates and no leftover temporary files
  // from writes that lost the race.
  EXPECT_EQ(cache_files().size(), 5u) << "one PNG per file and nothing else";
}

}  // namespace
}  // namespace quillet::icons
