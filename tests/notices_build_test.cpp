// The notices the built program really shows: its own licenses/ folder, filled
// by the build from the components it links, read back through its command line.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/json.h"
#include "fakes/child_process.h"
#include "fakes/temp_dir.h"

namespace quillet::testing {
namespace {

TEST(BuiltNotices, ListTheLinkedComponentsWithTheirLicenceTexts) {
  TempDir dir;
  ChildProcess p({QUILLET_EXE, "--data-dir", dir.file("data"), "--call", "get_third_party_licenses"});
  std::string out = p.finish();
  ASSERT_EQ(p.exit_code(), 0) << out;
  // Diagnostics on standard error are merged here; the result is one line.
  auto start = out.find("{\"items\"");
  ASSERT_NE(start, std::string::npos) << out;
  Json items = Json::parse(out.substr(start, out.find('\n', start) - start))["items"];
  std::set<std::string> names;
  for (const auto& item : items) {
    names.insert(item["name"].get<std::string>());
    EXPECT_FALSE(item["version"].get<std::string>().empty()) << item["name"];
    EXPECT_EQ(item["license_file"], "LICENSE") << item["name"];
    EXPECT_FALSE(item["body"].get<std::string>().empty()) << item["name"];
  }
  // Linked (the C library, GLib) and compiled in from headers (the JSON library).
  for (const char* expected : {"libc6", "libglib2.0-0", "nlohmann-json3-dev"})
    EXPECT_TRUE(names.count(expected)) << expected << " missing from " << items.size() << " components";
}

}  // namespace
}  // namespace quillet::testing
