// fences.json read and written straight from its text must give exactly what
// the JSON library's tree and the records' from_json/to_json give: the same
// fences, the same new ids, the same unreadable files, the same bytes.
#include "core/model/fences_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>

#include "core/fences/fence_store.h"
#include "core/save_outcome.h"
#include "fakes/temp_dir.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using Fences = std::optional<std::vector<Fence>>;  // none: unreadable

// New ids count up, so two readings give equal fences only when they draw
// their new ids in the same order.
RecordDefaults counting_defaults() {
  auto drawn = std::make_shared<int>(0);
  return {[drawn] { return "new" + std::to_string(++*drawn); },
          [](const std::string& path) { return "type of " + path; }, "Untitled"};
}

// How loading read fences.json before it had a reader of its own: the
// library's tree, then Fence::from_json on each entry.
Fences read_through_tree(const std::string& text, const RecordDefaults& defaults) {
  Json data;
  try {
    data = Json::parse(text);
  } catch (const std::exception&) {  // a syntax error, or a number beyond a double
    return std::nullopt;
  }
  if (!data.is_object() || (data.contains("fences") && !data["fences"].is_array())) return std::nullopt;
  std::vector<Fence> fences;
  for (const auto& entry : data.value("fences", Json::array()))
    if (auto f = Fence::from_json(entry, defaults)) fences.push_back(std::move(*f));
  return fences;
}

std::string dump_through_tree(const std::vector<Fence>& fences) {
  Json list = Json::array();
  for (const auto& f : fences) list.push_back(f.to_json());
  Json doc = Json::object();
  doc["fences"] = std::move(list);
  return dump_pretty(doc);
}

std::string shown(const Fences& fences) {
  if (!fences) return "unreadable";
  Json list = Json::array();
  for (const auto& f : *fences) list.push_back(f.to_json());
  return dump_line(list);
}

struct ReadCase {
  const char* name;
  std::string text;
  bool left_to_library = false;  // valid, but the fast reader hands it on
};

// A literal with the NUL bytes in it.
template <std::size_t N>
std::string with_nul(const char (&text)[N]) {
  return std::string(text, N - 1);
}

std::string nested_lists(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const ReadCase kReadCases[] = {
    // Files that read.
    {"empty object", "{}"},
    {"no fences", R"({"fences":[]})"},
    {"other top-level keys only", R"({"version":2,"extra":{"fences":5}})"},
    {"byte order mark and blanks", "\xEF\xBB\xBF \r\n\t{ \"fences\" : [ { \"id\" : \"a\" } ] } \n"},
    {"complete records", R"({"fences":[{"id":"f1","title":"Work","x":10,"y":-20,"w":400,"h":300,"color":"none",
      "opacity":55,"radius":3,"rolled":true,"hidden":false,"items":[{"id":"i1","name":"Report","path":"/d/r.pdf",
      "type":"file","origin":"/home/u/Desktop/r.pdf"}]}]})"},
    {"missing keys", R"({"fences":[{},{"items":[{"path":"/x/Tools/"}]}]})"},
    {"wrong types", R"({"fences":[{"id":true,"title":[1,"a"],"x":"12","y":" -7 ","w":{"a":1},"h":null,"color":5,
      "opacity":false,"radius":"9x","rolled":"","hidden":[0],"items":{"path":"/p"}}]})"},
    {"fractions and exponents", R"({"fences":[{"x":12.9,"y":-4.5,"w":1e3,"h":2.5E2,"opacity":-0.0,"radius":1.5e+1,
      "title":0.1,"color":-2.50e-3}]})"},
    {"digit strings", R"({"fences":[{"x":"+30","y":"-0","w":"  999 ","h":"1 2","opacity":"","radius":"٣"}]})"},
    {"out of range", R"({"fences":[{"w":-5,"h":0,"opacity":1000,"radius":-1},{"opacity":-3,"radius":41}]})"},
    {"huge numbers", R"({"fences":[{"id":1e300,"title":18446744073709551616,"x":12345678901234567890,
      "y":-9223372036854775809,"w":99999999999999999999999,"h":1.7976931348623157e308,"opacity":-1e300,
      "radius":1e-400,"color":-0e999}]})"},
    {"integers about the fast conversion's edge", R"({"fences":[{"x":999999999999999999,"y":1000000000000000000,
      "w":-999999999999999999,"h":-9223372036854775808,"opacity":9223372036854775807,"id":-0,"title":0}]})"},
    {"duplicate keys: the last counts", R"({"fences":[{"id":"a","id":"b","title":"x","title":5,"x":1,"x":"2",
      "items":[{"path":"/p"}],"items":[{"path":"/q","path":"/r","id":"i","id":null}]},
      {"id":"c","items":[{"path":"/s"}],"items":null},{"id":"d","items":7,"items":[{"path":"/t"}]}]})"},
    {"entries that are not objects", R"({"fences":[1,"a",null,true,[],{"id":"a"},[{"id":"b"}],{}]})"},
    {"items without a path", R"({"fences":[{"id":"a","items":[{"id":"i"},{"path":""},{"path":null},{"path":0},
      {"path":false},{"path":[]},{"path":{}},{"path":"0"},{"path":[0]},"str",3,[{"path":"/in/a/list"}]]}]})"},
    {"item fields of other types", R"({"fences":[{"items":[{"path":5,"id":0,"name":1.5,"type":{"k":[1,{"z":null}]},
      "origin":true},{"path":true,"id":[],"name":"","type":null,"origin":0},{"path":{"a":{"a":1},"a":2}}]}]})"},
    {"ids that cannot name a folder", R"({"fences":[{"id":".."},{"id":"a/b"},{"id":"x\"y"},{"id":""},{"id":"dot."},
      {"id":"tab\there"},{"id":"新框 2"},{"id":"Tom & Jerry's"},{"id":17},{"id":{"a":1}},
      {"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}]})"},
    {"non-ASCII text",
     R"({"fences":[{"id":"桌面","title":"Ünïcödé 😀 ﻿","items":[{"path":"C:\\Users\\ü\\文件.txt"}]}]})"},
    {"escaped strings", R"({"fences":[{"title":"\"\\\/\b\f\n\r\t\u0041\u00e9\u4e2D\ud83d\ude00\u0000\u001f\u007f",
      "\u0069d":"esc\u0061ped","items":[{"p\u0061th":"\/a\\b","name":"\uDBFF\uDFFF"}]}]})"},
    {"escaped name of the list", R"({"fen\u0063es":[{"id":"k"}]})"},
    {"NUL byte after the value ends the text", with_nul("{\"fences\":[{\"id\":\"z\"}]} \0 not read {")},
    {"DEL and long text", "{\"fences\":[{\"title\":\"\x7f" + std::string(5000, 'x') + "\"}]}"},
    {"nested unknown keys", R"({"fences":[{"pinned":{"deep":[[[{"a":[1,2.5,{"b":null,"c":"\u00e9"}]}]]]},"id":"n",
      "items":[{"path":"/p","tags":{"x":[true,false,null,-1e-3]}}]}],"after":{"fences":"not these"}})"},
    {"deep nesting", "{\"x\":" + nested_lists(400) + ",\"fences\":[{\"id\":\"deep\"}]}", true},
    {"the list given twice", R"({"fences":[{"id":"a"},{}],"fences":[{"id":"b"},{}]})", true},
    {"a list after something else", R"({"fences":5,"fences":[{"id":"c"}]})", true},
    // Files kept aside as unreadable.
    {"empty file", ""},
    {"only blanks", " \n\t"},
    {"top level a list", R"([{"id":"a"}])"},
    {"top level text", R"("fences")"},
    {"top level number", "5"},
    {"top level null", "null"},
    {"fences an object", R"({"fences":{"id":"a"}})"},
    {"fences null", R"({"fences":null})"},
    {"the last fences not a list", R"({"fences":[],"fences":3})"},
    {"cut short", R"({"fences":[{"id":"a","items":[{"path":"/p")"},
    {"trailing text", R"({"fences":[]} x)"},
    {"two documents", R"({"fences":[]}{})"},
    {"trailing comma in a list", R"({"fences":[{"id":"a"},]})"},
    {"trailing comma in an object", R"({"fences":[{"id":"a",}]})"},
    {"comment", R"({"fences":[] /* none */})"},
    {"single quotes", R"({'fences':[]})"},
    {"bare word", R"({"fences":[{"id":a}]})"},
    {"missing colon", R"({"fences" []})"},
    {"missing comma", R"({"fences":[{"id":"a" "x":1}]})"},
    {"invalid byte in text", "{\"fences\":[{\"title\":\"\xff\"}]}"},
    {"overlong encoding", "{\"fences\":[{\"title\":\"\xC0\xAF\"}]}"},
    {"encoded surrogate", "{\"fences\":[{\"title\":\"\xED\xA0\x80\"}]}"},
    {"beyond U+10FFFF", "{\"fences\":[{\"title\":\"\xF4\x90\x80\x80\"}]}"},
    {"character cut short", "{\"fences\":[{\"title\":\"\xE4\xB8\"}]}"},
    {"invalid byte in a skipped value", "{\"x\":\"\xff\",\"fences\":[]}"},
    {"invalid byte in a key", "{\"\xff\":1,\"fences\":[]}"},
    {"non-ASCII outside text", "{\"fences\":[]}\xC3\xA9"},
    {"raw tab in text", "{\"fences\":[{\"title\":\"a\tb\"}]}"},
    {"NUL byte inside", with_nul("{\"fences\":[\0]}")},
    {"unknown escape", R"({"fences":[{"title":"\x41"}]})"},
    {"short unicode escape", R"({"fences":[{"title":"\u12G4"}]})"},
    {"lone low surrogate", R"({"fences":[{"title":"\udc00"}]})"},
    {"high surrogate alone", R"({"fences":[{"title":"\ud83d"}]})"},
    {"high surrogate before a letter", R"({"fences":[{"title":"\ud83d\u0041"}]})"},
    {"leading zero", R"({"fences":[{"x":01}]})"},
    {"point without digits", R"({"fences":[{"x":1.}]})"},
    {"no digit before the point", R"({"fences":[{"x":.5}]})"},
    {"plus sign", R"({"fences":[{"x":+1}]})"},
    {"minus alone", R"({"fences":[{"x":-}]})"},
    {"exponent without digits", R"({"fences":[{"x":1e+}]})"},
    {"hexadecimal", R"({"fences":[{"x":0x10}]})"},
    {"NaN", R"({"fences":[{"x":NaN}]})"},
    {"number beyond a double", R"({"fences":[{"x":1e400}]})"},
    {"negative number beyond a double", R"({"fences":[{"title":-1.8e308}]})"},
    {"number beyond a double in a skipped value", R"({"extra":[1,2,1e999],"fences":[]})"},
    {"integer beyond a double", "{\"fences\":[{\"x\":1" + std::string(320, '0') + "}]}"},
    {"misspelt literal", R"({"fences":[{"rolled":tru}]})"},
    {"capitalised literal", R"({"fences":[{"rolled":True}]})"},
    {"half a byte order mark", "\xEF\xBB{}"},
};

TEST(FencesText, ReadsEveryFileAsTheLibraryTreeDid) {
  for (const auto& c : kReadCases) {
    const Fences expected = read_through_tree(c.text, counting_defaults());
    const Fences fast = fences_from_text(c.text, counting_defaults());
    if (fast) {
      EXPECT_TRUE(fast == expected) << c.name << "\n fast: " << shown(fast) << "\n tree: " << shown(expected);
    } else {
      EXPECT_TRUE(!expected || c.left_to_library) << c.name << ": the fast reader refused " << shown(expected);
    }
  }
}

// Through the store, the files the fast reader leaves read the old way, and a
// file that was unreadable still is, to be kept aside by the next save.
TEST(FencesText, StoreLoadsEveryFileAsBefore) {
  for (const auto& c : kReadCases) {
    testing::TempDir dir;
    dir.write("fences.json", c.text);
    RecoveryNotes notes;
    FenceStore store(dir.file("fences.json"), notes);
    store.load(counting_defaults());
    const Fences expected = read_through_tree(c.text, counting_defaults());
    EXPECT_EQ(store.unreadable(), !expected) << c.name;
    EXPECT_TRUE(store.all() == expected.value_or(std::vector<Fence>{}))
        << c.name << "\n store: " << shown(store.all()) << "\n tree: " << shown(expected);
  }
}

// Every one-byte change of a small file that uses most of the grammar: the
// fast reader accepts exactly what the library does, and reads it the same.
TEST(FencesText, EveryOneByteChangeReadsAsTheLibraryReadsIt) {
  const std::string base =
      R"({"fences":[{"id":"a1","title":"Wörk \"q\" \u00e9\ud83d\ude00","x":-12,"y":3.5e1,"w":"300",)"
      R"("rolled":true,"hidden":null,"extra":[{},[],0,false],"items":[{"path":"/p\\q","origin":"o"},)"
      R"({"id":7,"path":"/r"},5]},{}]})";
  const std::string bytes = with_nul("\"\\{}[],:0-.eE+ xu\0\x01\x7f\xff\xc3\xa9");
  auto check = [&](const std::string& text, const std::string& change) {
    const Fences expected = read_through_tree(text, counting_defaults());
    const Fences fast = fences_from_text(text, counting_defaults());
    EXPECT_TRUE(fast == expected) << change << "\n"
                                  << text << "\n fast: " << shown(fast) << "\n tree: " << shown(expected);
  };
  ASSERT_TRUE(read_through_tree(base, counting_defaults()));
  for (std::size_t i = 0; i < base.size(); ++i) {
    check(std::string(base).erase(i, 1), "without byte " + std::to_string(i));
    check(std::string(base).insert(i, 1, base[i]), "byte " + std::to_string(i) + " doubled");
    for (char b : bytes) {
      std::string text = base;
      text[i] = b;
      if (text != base) check(text, "byte " + std::to_string(i) + " changed");
    }
  }
}

// 50 fences of 40 items, as a large desktop holds them.
std::vector<Fence> big_desktop() {
  std::vector<Fence> fences(50);
  for (int f = 0; f < 50; ++f) {
    fences[f].id = "f" + std::to_string(f);
    fences[f].title = "Fence " + std::to_string(f);
    fences[f].x = -f * 37;
    fences[f].rolled = f % 3 == 0;
    for (int i = 0; i < 40; ++i) {
      const std::string name = "Quarterly report " + std::to_string(i) + ".pdf";
      Item item{"i" + std::to_string(i), name, "/home/user/store/f" + std::to_string(f) + "/" + name, "file", {}};
      if (i % 2 == 0) item.origin = "/home/user/Desktop/" + name;
      fences[f].items.push_back(std::move(item));
    }
  }
  return fences;
}

TEST(FencesText, CutShortAnywhereIsUnreadable) {
  const std::string text = dump_through_tree(big_desktop());
  // Every byte of the first records, which hold each kind of token, then
  // across the rest.
  for (std::size_t cut = 0; cut < text.size(); cut += cut < 600 ? 1 : 4999) {
    const std::string prefix = text.substr(0, cut);
    EXPECT_FALSE(fences_from_text(prefix, counting_defaults())) << "cut at " << cut;
    EXPECT_FALSE(read_through_tree(prefix, counting_defaults())) << "cut at " << cut;
  }
}

TEST(FencesText, WritesTheBytesTheLibraryWrites) {
  // Records as loading makes them, which read back as they are.
  std::vector<std::vector<Fence>> loaded = {{}, big_desktop()};
  for (const auto& c : kReadCases)
    if (auto fences = read_through_tree(c.text, counting_defaults())) loaded.push_back(std::move(*fences));
  for (const auto& fences : loaded) {
    const auto fast = fences_to_text(fences);
    ASSERT_TRUE(fast) << shown(fences);
    EXPECT_EQ(*fast, dump_through_tree(fences));
    EXPECT_TRUE(fences_from_text(*fast, counting_defaults()) == fences) << "read back: " << shown(fences);
  }
  // Every character that needs escaping, the extremes of the numbers, and
  // empty fields that loading would fill in.
  Fence odd;
  for (int c = 1; c < 0x80; ++c) odd.title += static_cast<char>(c);
  odd.color = "桌面 😀 \xEF\xBF\xBF \xF4\x8F\xBF\xBF";
  odd.x = std::numeric_limits<std::int64_t>::min();
  odd.y = std::numeric_limits<std::int64_t>::max();
  odd.items = {{"", "", "", "", std::string()}, {"\\", "\"", "/", "\u2028", {}}};
  const std::vector<Fence> made = {odd, Fence{}};
  const auto fast = fences_to_text(made);
  ASSERT_TRUE(fast);
  EXPECT_EQ(*fast, dump_through_tree(made));
}

// Text that is not UTF-8 (a file name from a scan can be anything) fails the
// save with the library's own message, as before, and the file stays.
TEST(FencesText, SavingTextThatIsNotUtf8FailsAsBefore) {
  const std::string bad[] = {"\xff", "ab\xC0\xAF", "\xED\xA0\x80", "cut \xE4\xB8", "\xF4\x90\x80\x80"};
  for (const auto& text : bad) {
    std::vector<Fence> fences(1);
    fences[0].id = "a";
    fences[0].items.push_back(Item{"i", "n", "/p/" + text, "file", {}});
    EXPECT_FALSE(fences_to_text(fences)) << text;
    std::string refusal;
    try {
      dump_through_tree(fences);
    } catch (const std::exception& e) {
      refusal = e.what();
    }
    ASSERT_FALSE(refusal.empty()) << text;

    testing::TempDir dir;
    dir.write("fences.json", R"({"fences":[]})");
    RecoveryNotes notes;
    FenceStore store(dir.file("fences.json"), notes);
    store.load(counting_defaults());
    store.add(fences[0]);
    SaveOutcomeScope outcome;
    EXPECT_FALSE(store.save()) << text;
    ASSERT_TRUE(outcome.failure()) << text;
    EXPECT_EQ(outcome.failure()->error, refusal);
    EXPECT_EQ(dir.read("fences.json"), R"({"fences":[]})");
    for (const auto& e : fs::directory_iterator(dir.str())) EXPECT_NE(e.path().extension(), ".tmp");
  }
}

}  // namespace
}  // namespace quillet
