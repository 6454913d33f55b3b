/*
 * Tests the fence and settings stores and the atomic JSON writer. Most tests build an app through
 * AppHarness over a temporary data folder, write state files into it, start the app, and compare
 * the loaded records or the files on disk with expected JSON. The normalization tests pass single
 * stored entries through Fence::from_json with the app's record defaults and compare the result of
 * to_json. The loading tests check what happens to each file: an unreadable one is kept aside
 * under a ".bad-" name and replaced, while a readable one is left byte for byte. The atomic-write
 * tests break a save in ways set up per platform, undo the breakage, then check that the old bytes
 * survive and that no ".tmp" file remains.
 */
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/items/item_names.h"
#include "core/state_file.h"
#include "fakes/app_harness.h"
#include "fakes/fence_records.h"

namespace quillet {
namespace {

using testing::AppHarness;
namespace fs = std::filesystem;

// A complete record as loading produces it. Many cases expect exactly this value back.
const Json kDefaultFence = Json::parse(R"({"id":"f1","title":"Work","x":200,"y":160,"w":340,"h":280,
  "color":"#4f8cff","opacity":100,"radius":12,"rolled":false,"hidden":false,"items":[]})");

// Returns a copy of the default with only the named keys overwritten. For example,
// fence_with({{"w", 50}}) differs from kDefaultFence only in "w".
Json fence_with(std::initializer_list<std::pair<const char*, Json>> changes) {
  Json f = kDefaultFence;
  for (const auto& [k, v] : changes) f[k] = v;
  return f;
}

// A record as loading makes it, as the file would then hold it; null when
// loading drops it.
Json normalized(const QuilletApp& app, const Json& stored) {
  // A dropped entry becomes a null Json, which is what the nullptr expectations compare against.
  auto f = Fence::from_json(stored, app.record_defaults());
  return f ? f->to_json() : Json();
}

struct NormalizeCase {
  const char* name;
  Json stored;     // one entry of "fences"
  Json expected;   // the loaded record, or null when dropped
};

TEST(FenceNormalization, StoredEntriesBecomeCompleteRecords) {
  // The expectations show the ranges: a width of 50 is raised to 200 and a height of 10 to 120;
  // opacity lies in 20..100 and radius in 0..40; fractions truncate toward zero, so -4.5 gives -4;
  // opacity true comes back as 20, the lower bound; and the unconvertible "wide" gives the default
  // width of 340.
  const NormalizeCase cases[] = {
      {"complete record unchanged", kDefaultFence, kDefaultFence},
      {"keys come back in record order",
       Json::parse(R"({"items":[],"hidden":false,"title":"Work","id":"f1"})"), kDefaultFence},
      {"narrow width raised", fence_with({{"w", 50}}), fence_with({{"w", 200}})},
      {"low height raised", fence_with({{"h", 10}}), fence_with({{"h", 120}})},
      {"opacity below range", fence_with({{"opacity", 5}}), fence_with({{"opacity", 20}})},
      {"opacity above range", fence_with({{"opacity", 150}}), fence_with({{"opacity", 100}})},
      {"negative radius", fence_with({{"radius", -3}}), fence_with({{"radius", 0}})},
      {"large radius", fence_with({{"radius", 99}}), fence_with({{"radius", 40}})},
      {"fractional position truncated", fence_with({{"x", 12.9}, {"y", -4.5}}), fence_with({{"x", 12}, {"y", -4}})},
      {"digit strings and booleans", fence_with({{"x", "30"}, {"opacity", true}}),
       fence_with({{"x", 30}, {"opacity", 20}})},
      {"unconvertible number falls back to default", fence_with({{"w", "wide"}}), fence_with({{"w", 340}})},
      {"truthiness of flags", fence_with({{"rolled", 1}, {"hidden", "yes"}}),
       fence_with({{"rolled", true}, {"hidden", true}})},
      {"empty title and colour get defaults", fence_with({{"title", ""}, {"color", nullptr}}),
       fence_with({{"title", "New Fence"}, {"color", "#4f8cff"}})},
      {"numeric id kept as text", fence_with({{"id", 17}}), fence_with({{"id", "17"}})},
      {"unknown keys dropped", fence_with({{"pinned", true}}), kDefaultFence},
      {"items not a list", fence_with({{"items", "many"}}), kDefaultFence},
      {"not an object", Json::array({1, 2}), nullptr},
      {"a string", "fence", nullptr},
  };
  AppHarness h;
  auto app = h.make();
  for (const auto& c : cases) EXPECT_EQ(normalized(*app, c.stored), c.expected) << c.name;
}

TEST(FenceNormalization, ItemsAreNormalizedDroppedAndNamed) {
  AppHarness h;
  auto app = h.make();
  // Of six stored entries three survive: the empty path, the missing path and the non-object are
  // dropped.
  Json stored = fence_with({{"items", Json::parse(R"([
      {"id":"i1","name":"Report","path":"/home/u/Desktop/report.pdf","type":"file","origin":"/home/u/Desktop"},
      {"path":""},
      {"name":"no path"},
      "not an item",
      {"path":"C:\\Users\\u\\Desktop\\Tools\\","origin":""},
      {"id":"i4","path":"/tmp/setup.MSI","type":"","extra":1}
    ])")}});
  Json items = normalized(*app, stored)["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], Json::parse(R"({"id":"i1","name":"Report","path":"/home/u/Desktop/report.pdf",
                                      "type":"file","origin":"/home/u/Desktop"})"));
  // With no stored name, the name is taken from the last path component after the trailing
  // backslash is stripped, so Windows separators count as separators.
  EXPECT_EQ(items[1]["name"], "Tools") << "trailing separators are not the name";
  EXPECT_FALSE(items[1].contains("origin")) << "an empty origin is not kept";
  // No id was stored, so a generated id of 8 characters is expected.
  EXPECT_EQ(items[1]["id"].get<std::string>().size(), 8u);
  // The unknown key "extra" is dropped, and the empty type is replaced by one taken from the
  // extension, here "app" for ".MSI".
  EXPECT_EQ(items[2], Json::parse(R"({"id":"i4","name":"setup.MSI","path":"/tmp/setup.MSI","type":"app"})"));
}

// The id names the fence's store folder and is written into its page: an id
// edited into fences.json that could reach outside the store, or that one of
// the systems cannot use as a folder name, is replaced with a fresh one.
TEST(FenceNormalization, IdsThatCannotNameAFolderAreReplaced) {
  // Numeric and non-ASCII ids are kept. Path steps, both kinds of separator, drive-like names,
  // quotes, angle brackets, control characters, a trailing dot or space, wildcards and a
  // 200-character id are all replaced.
  const std::pair<Json, bool> cases[] = {  // stored id, kept
      {"a1b2c3d4", true},  {17, true},          {"Tom & Jerry's", true}, {"新框 2", true},
      {"..", false},       {".", false},        {"../../outside", false}, {"a\\b", false},
      {"C:", false},       {"x\"y", false},    {"<b>", false},           {"tab\there", false},
      {"dot.", false},     {"blank ", false},   {"*", false},             {std::string(200, 'a'), false},
  };
  AppHarness h;
  auto app = h.make();
  for (const auto& [stored, kept] : cases) {
    Json f = normalized(*app, fence_with({{"id", stored}}));
    if (kept) {
      // A kept id comes back as text, so 17 is expected as "17".
      EXPECT_EQ(f["id"], to_text(stored)) << stored;
    } else {
      std::string id = f["id"].get<std::string>();
      // A replacement id is 8 lowercase hexadecimal characters.
      EXPECT_EQ(id.size(), 8u) << stored;
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << stored;
    }
  }
}

TEST(FenceNormalization, AFenceWhoseIdIsReplacedKeepsItsItems) {
  AppHarness h;
  // The id reaches outside the store and is replaced, yet the record's title and items must stay
  // with it.
  h.write_fences(Json::parse(R"([{"id":"../escape","title":"Work",
      "items":[{"id":"i1","path":"/somewhere/report.pdf"}]}])"));
  auto app = h.make();
  Json loaded = testing::fence_records(*app);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_NE(loaded[0]["id"], "../escape");
  EXPECT_EQ(loaded[0]["title"], "Work");
  ASSERT_EQ(loaded[0]["items"].size(), 1u);
  EXPECT_EQ(loaded[0]["items"][0]["path"], "/somewhere/report.pdf");
}

TEST(FenceNormalization, DefaultTitleFollowsStoredLanguage) {
  AppHarness h;
  // The stored language decides the default title, so the settings must already be read when
  // fences load.
  h.dir.write("settings.json", R"({"language":"zh-Hant"})");
  h.write_fences(Json::array({Json::object({{"id", "a"}})}));
  auto app = h.make();
  EXPECT_EQ(testing::fence_records(*app)[0]["title"], "新框");
}

TEST(ItemType, ByFolderAndExtension) {
  testing::TempDir dir;
  // A folder named "Games.exe" must count as a folder, so the disk is consulted before the
  // extension is. The extension match ignores case, a name that is only an extension such as
  // ".exe" or "..exe" is a plain file, and only the last extension counts, as ".tar.gz" shows.
  fs::create_directories(fs::path(dir.str()) / "Games.exe");
  const std::pair<std::string, std::string> cases[] = {
      {dir.file("Games.exe"), "folder"},
      {"/x/setup.MSI", "app"},
      {"/x/run.exe", "app"},
      {"/x/tool.com", "app"},
      {"/x/a.bat", "app"},
      {"/x/b.CMD", "app"},
      {"/x/Editor.lnk", "app"},
      {"/x/site.URL", "shortcut"},
      {"/x/README", "file"},
      {"/x/.exe", "file"},
      {"/x/..exe", "file"},
      {"/x/archive.tar.gz", "file"},
      {"C:\\Users\\u\\Desktop\\notes.url", "shortcut"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(item_type_of(path), type) << path;
}

struct LoadCase {
  const char* name;
  // nullopt means no fences.json is written at all.
  std::optional<std::string> file;  // fences.json content, nothing: no file
  std::size_t fences;
  bool unreadable;  // set aside as fences.json.bad-<time> at start
};

// The copies a start kept of an unreadable file, by content.
std::vector<std::string> kept_aside(const testing::TempDir& dir, const std::string& name) {
  // Returns the contents of every file whose name starts with name + ".bad-". The test compares
  // bytes and so never depends on the time suffix.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir.str()))
    if (e.path().filename().string().rfind(name + ".bad-", 0) == 0) out.push_back(dir.read(e.path().filename().string()));
  return out;
}

TEST(FenceLoading, FileShapes) {
  // Only an object whose "fences" is a list is read. A top-level list, a non-list "fences" and
  // broken JSON all count as unreadable.
  const LoadCase cases[] = {
      {"no file", std::nullopt, 0, false},
      {"top-level list", R"([{"id":"a"}])", 0, true},
      {"fences not a list", R"({"fences":{"id":"a"}})", 0, true},
      {"malformed JSON", R"({"fences":[)", 0, true},
      {"entries that are not objects dropped", R"({"fences":[{"id":"a"},3,null,{"id":"b"}]})", 2, false},
      {"two fences with one id both kept", R"({"fences":[{"id":"a","title":"One"},{"id":"a","title":"Two"}]})", 2, false},
  };
  for (const auto& c : cases) {
    AppHarness h;
    if (c.file) h.dir.write("fences.json", *c.file);
    auto app = h.make();
    EXPECT_EQ(testing::fence_records(*app).size(), c.fences) << c.name;
    if (!c.file) {
      // Starting without a file must not create one.
      EXPECT_FALSE(fs::exists(h.dir.file("fences.json"))) << c.name;
    } else if (c.unreadable) {
      // Kept, byte for byte, beside a fences.json that reads again; the
      // records it held may be the only note of where the user's files are.
      EXPECT_EQ(kept_aside(h.dir, "fences.json"), std::vector<std::string>{*c.file}) << c.name;
      // The unreadable file is replaced by an object holding an empty fence list.
      EXPECT_EQ(h.read_json("fences.json"), Json::parse(R"({"fences":[]})")) << c.name;
    } else {
      // A file that reads is never rewritten by loading it.
      EXPECT_EQ(h.dir.read("fences.json"), *c.file) << c.name;
      EXPECT_TRUE(kept_aside(h.dir, "fences.json").empty()) << c.name;
    }
  }
}

TEST(FenceLookup, ByIdThenTitle) {
  AppHarness h;
  h.write_fences(Json::parse(R"([{"id":"a","title":"Work"},{"id":"a","title":"Second"},{"id":"Work","title":"x"},
                                 {"id":"c","title":"Games"}])"));
  auto app = h.make();
  // fence_record looks up ids only, so it finds the first of the two "a" records and nothing for
  // "Games", which is only a title. resolve falls back to titles.
  EXPECT_EQ(testing::fence_record(*app, "a")->at("title"), "Work") << "the first of two equal ids";
  EXPECT_FALSE(testing::fence_record(*app, "Games"));
  const FenceStore& store = app->fence_store();
  EXPECT_EQ(store.resolve("Games")->id, "c");
  EXPECT_EQ(store.resolve("Work")->id, "Work") << "an id wins over a title";
  // An empty name resolves to nothing.
  EXPECT_FALSE(store.resolve(""));
}

TEST(Settings, StartupRulesAndUnknownKeysSurviveASave) {
  AppHarness h;
  // The stored "fr" comes back as "en", autostart appears as true, and window_w and window_h are
  // absent. All of this holds in memory only until a save.
  const std::string stored = R"({"language":"fr","window_w":900,"window_h":700,"theme":{"accent":"teal"}})";
  h.dir.write("settings.json", stored);
  auto app = h.make();
  Json s = app->settings_store().to_json();
  EXPECT_EQ(s["language"], "en");
  EXPECT_EQ(s["autostart"], true);
  EXPECT_FALSE(s.contains("window_w"));
  EXPECT_FALSE(s.contains("window_h"));
  EXPECT_EQ(h.dir.read("settings.json"), stored) << "start-up rules reach the file only with a save";

  // The save writes the start-up values and keeps the unknown "theme" object as it was stored.
  app->settings_store().save();
  Json saved = h.read_json("settings.json");
  EXPECT_EQ(saved["theme"]["accent"], "teal");
  EXPECT_EQ(saved["language"], "en");
  EXPECT_FALSE(saved.contains("window_w"));
}

TEST(Settings, ASaveKeepsTheStoredOrderOfKeys) {
  AppHarness h;
  h.dir.write("settings.json",
              R"({"theme":"dark","claude_model":"opus","autostart":false,"language":"zh-Hant","zoom":1.5})");
  auto app = h.make();
  app->settings_store().set_value("claude_model", "sonnet");
  app->settings_store().set_value("autostart", true);
  ASSERT_TRUE(app->settings_store().save());
  Json saved = h.read_json("settings.json");
  std::vector<std::string> keys;
  for (const auto& [key, value] : saved.items()) keys.push_back(key);
  // "language" moves to the front while the other keys keep their stored order, including the two
  // that were changed.
  EXPECT_EQ(keys, (std::vector<std::string>{"language", "theme", "claude_model", "autostart", "zoom"}));
  EXPECT_EQ(saved["claude_model"], "sonnet");
  EXPECT_EQ(saved["autostart"], true);
}

TEST(Settings, MalformedFileKeepsDefaultsAndIsKeptAside) {
  // Broken JSON, a list and a string are all rejected, since only an object is read as settings.
  for (const std::string bad : {"{not json", "[1,2]", "\"text\""}) {
    AppHarness h;
    h.dir.write("settings.json", bad);
    auto app = h.make();
    EXPECT_EQ(app->settings_store().value("language"), "en") << bad;
    EXPECT_EQ(kept_aside(h.dir, "settings.json"), std::vector<std::string>{bad});
    EXPECT_EQ(h.read_json("settings.json")["language"], "en");
  }
}

// Names of the ".tmp" files directly inside dir, used to prove that a write left none behind.
std::vector<std::string> temporaries_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".tmp") out.push_back(e.path().filename().string());
  return out;
}

TEST(AtomicWrite, WritesIndentedUtf8AndLeavesNoTemporary) {
  testing::TempDir dir;
  Json doc = Json::object({{"title", "桌面"}, {"n", 1}});
  atomic_write_json(dir.file("a.json"), doc);
  // Expects two-space indentation, UTF-8 written raw rather than escaped, keys in insertion order
  // and no trailing newline.
  EXPECT_EQ(dir.read("a.json"), "{\n  \"title\": \"桌面\",\n  \"n\": 1\n}");
  EXPECT_TRUE(temporaries_in(dir.str()).empty());
}

// A save that cannot complete must leave the previous file exactly as it was
// and no temporary behind, however the write fails.
TEST(AtomicWrite, FailedWriteKeepsOldFileAndRemovesTemporary) {
  // break_it returns false when the failure cannot be set up on this machine, and that case is
  // then skipped. mend undoes the failure before the checks, so the folder can be read again.
  struct FailureCase {
    const char* name;
    std::function<bool(const std::string& dir)> break_it;  // false: cannot arrange here
    std::function<void(const std::string& dir)> mend;
  };
#ifdef _WIN32
  // Windows keeps neither read-only folders nor file size limits; a program
  // holding the file open without sharing is what makes a save fail there.
  static HANDLE held = INVALID_HANDLE_VALUE;
#endif
  const FailureCase cases[] = {
#ifdef _WIN32
      {"file held open by another program",
       [](const std::string& d) {
         // Share mode 0 makes any other open of the file fail while it is held. held is static so
         // that the capture-less lambdas can share it.
         held = CreateFileW((fs::path(d) / "fences.json").wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
         return held != INVALID_HANDLE_VALUE;
       },
       [](const std::string&) {
         CloseHandle(held);
         held = INVALID_HANDLE_VALUE;
       }},
#else
      {"read-only folder",
       [](const std::string& d) {
         if (geteuid() == 0) return false;  // root writes into read-only folders
         // Without write permission on the folder, neither a temporary file nor the rename can be
         // made inside it.
         fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec);
         return true;
       },
       [](const std::string& d) { fs::permissions(d, fs::perms::owner_all); }},
      {"disk refuses to grow the file",
       [](const std::string&) {
         // With SIGXFSZ ignored, writing past the limit fails with an error instead of ending the
         // process. The soft limit of 16 bytes is far below the 4096-character title, while
         // getrlimit keeps the hard limit as it was.
         signal(SIGXFSZ, SIG_IGN);
         rlimit lim{16, RLIM_INFINITY};
         getrlimit(RLIMIT_FSIZE, &lim);
         lim.rlim_cur = 16;
         return setrlimit(RLIMIT_FSIZE, &lim) == 0;
       },
       [](const std::string&) {
         // Raises the soft limit back to the hard limit.
         rlimit lim{};
         getrlimit(RLIMIT_FSIZE, &lim);
         lim.rlim_cur = lim.rlim_max;
         setrlimit(RLIMIT_FSIZE, &lim);
       }},
#endif
      {"target is a folder",
       [](const std::string& d) {
         // A non-empty folder takes the file's place, so the write can never replace it. The check
         // of old bytes below is then skipped, because the target is no longer a regular file.
         fs::remove(fs::path(d) / "fences.json");
         fs::create_directories(fs::path(d) / "fences.json" / "keep");
         return true;
       },
       [](const std::string&) {}},
  };
  for (const auto& c : cases) {
    AppHarness h;
    h.write_fences(Json::array({Json::object({{"id", "old"}})}));
    const std::string before = h.dir.read("fences.json");
    auto app = h.make();
    // The 4096-character title makes the new content larger than the old file and larger than the
    // 16-byte limit.
    app->fence_store().update("old", [](Fence& f) { f.title = std::string(4096, 'x'); });
    if (!c.break_it(h.dir.str())) continue;
    app->fence_store().save();  // reports the failure, never throws
    c.mend(h.dir.str());
    if (fs::is_regular_file(h.dir.file("fences.json"))) {
      EXPECT_EQ(h.dir.read("fences.json"), before) << c.name;
    }
    EXPECT_TRUE(temporaries_in(h.dir.str()).empty()) << c.name;
    // Writing into a folder that does not exist must throw, unlike the store's save, which only
    // reports the failure.
    EXPECT_THROW(atomic_write_json(h.dir.file("missing/x.json"), Json::object()), std::exception);
  }
}

TEST(ConcurrentSaves, FileEndsEqualToFinalState) {
  AppHarness h;
  Json list = Json::array();
  // There are eight fences, one per thread, so no two threads update the same record. Each thread
  // saves 40 times.
  for (int i = 0; i < 8; ++i) list.push_back(Json::object({{"id", "f" + std::to_string(i)}}));
  h.write_fences(list);
  auto app = h.make();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        app->fence_store().update("f" + std::to_string(t), [&](Fence& f) {
          f.x = round;
          f.title = "t" + std::to_string(round);
        });
        app->fence_store().save();
      }
    });
  }
  for (auto& t : threads) t.join();
  // After all threads join, the file must equal the in-memory records, so no older snapshot may
  // overwrite the last save.
  EXPECT_EQ(h.read_json("fences.json")["fences"], testing::fence_records(*app));
  // Every x must be 39, the index of the last round.
  for (const auto& f : testing::fence_records(*app)) EXPECT_EQ(f["x"], 39);
  EXPECT_TRUE(temporaries_in(h.dir.str()).empty());
}

}  // namespace
}  // namespace quillet
