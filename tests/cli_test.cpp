// The program driven from its command line, as a user scripting Quillet would.
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "fakes/temp_dir.h"

namespace quillet {
namespace {

struct CliResult {
  int code = -1;
  std::string out, err;
};

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

CliResult run_cli(const testing::TempDir& dir, const std::vector<std::string>& args) {
  std::string cmd = shell_quote(QUILLET_EXE) + " --data-dir " + shell_quote(dir.file("data"));
  for (const auto& a : args) cmd += " " + shell_quote(a);
  cmd += " >" + shell_quote(dir.file("out.txt")) + " 2>" + shell_quote(dir.file("err.txt"));
  int status = std::system(cmd.c_str());
  CliResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = dir.read("out.txt");
  r.err = dir.read("err.txt");
  return r;
}

TEST(CommandLine, RunsOneOperationAndPrintsItsResult) {
  testing::TempDir dir;
  CliResult r = run_cli(dir, {"--call", "get_overview_state"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"seq\":1,\"fences\":[],\"all_hidden\":false}\n");

  r = run_cli(dir, {"--call", "set_language", "[\"zh-Hant\"]"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), Json::parse(R"({"ok":true,"language":"zh-Hant"})"));
  // The shutdown sequence ran: both files are written and the choice persists.
  EXPECT_EQ(Json::parse(dir.read("data/settings.json"))["language"], "zh-Hant");
  EXPECT_EQ(Json::parse(dir.read("data/fences.json")), Json::parse(R"({"fences":[]})"));
  r = run_cli(dir, {"--call", "set_language", "[\"zh-Hant\"]"});
  EXPECT_EQ(Json::parse(r.out)["language"], "zh-Hant");
}

TEST(CommandLine, RefusesBadRequestsWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {{"--call", "no_such_operation"}, 1, "Unknown operation: no_such_operation"},
      {{"--call", "set_language", "[\"en\""}, 1, "not valid JSON"},
      {{"--call", "set_language", "{\"lang\":\"en\"}"}, 1, "must be a JSON array"},
      {{"--frobnicate"}, 2, "unknown or incomplete option"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    CliResult r = run_cli(dir, c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLine, DiagnosticsStayOffStandardOutput) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.file("data"));
  dir.write("data/fences.json", "{broken");
  CliResult r = run_cli(dir, {"--call", "get_overview_state"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(Json::parse(r.out)["fences"], Json::array());
  EXPECT_NE(r.err.find("load_fences:"), std::string::npos);
}

}  // namespace
}  // namespace quillet
