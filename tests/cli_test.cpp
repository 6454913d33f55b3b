// The program driven from its command line, as a user scripting Quillet would.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

TEST(CommandLine, AnAnswerThatCannotBeWrittenIsNoSuccess) {
  testing::TempDir dir;
  std::string cmd = shell_quote(QUILLET_EXE) + " --data-dir " + shell_quote(dir.file("data")) +
                    " --call get_overview_state >/dev/full 2>" + shell_quote(dir.file("err.txt"));
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(dir.read("err.txt").find("cannot write the answer"), std::string::npos);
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

namespace quillet {
namespace {

// A call that is stopped half way (Ctrl+C, kill, a closed terminal) still puts
// every item back on the desktop, as the end of the call would.
TEST(CommandLine, AnInterruptedCallPutsEveryItemBack) {
  // Enough files that the call is still moving them when the signal comes.
  const int kFiles = 1500;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    testing::TempDir dir;
    const std::string desktop = dir.file("home/Desktop");
    std::filesystem::create_directories(desktop);
    Json names = Json::array();
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "f" + std::to_string(i) + ".txt";
      dir.write("home/Desktop/" + name, std::to_string(i));
      names.push_back(name);
    }
    std::filesystem::create_directories(dir.file("data"));
    dir.write("data/fences.json", R"({"fences":[{"id":"f1"}]})");
    std::string args = Json::array({"f1", names}).dump();

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("HOME", dir.file("home").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
      std::freopen(dir.file("err.txt").c_str(), "w", stderr);
      std::freopen("/dev/null", "w", stdout);
      std::string data = dir.file("data");
      ::execl(QUILLET_EXE, QUILLET_EXE, "--data-dir", data.c_str(), "--call", "fence_add_items", args.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until the first files have gone into the store, then interrupt.
    for (int tries = 0; tries < 2000; ++tries) {
      std::error_code ec;
      if (std::filesystem::exists(dir.file("data/store/f1/f0.txt"), ec)) break;
      ::usleep(1000);
    }
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, before any item went back";
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_NE(dir.read("err.txt").find("interrupted"), std::string::npos) << dir.read("err.txt");
    for (int i = 0; i < kFiles; ++i)
      EXPECT_EQ(dir.read("home/Desktop/f" + std::to_string(i) + ".txt"), std::to_string(i)) << i;
  }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// One call at a time, as a script would: the program starts, gathers items
// into the store, runs the call and puts everything back each time.
TEST(CommandLine, OneShotCallsKeepStoredItemsAndDamagedFiles) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.file("home/Desktop"));
  std::filesystem::create_directories(dir.file("data"));
  dir.write("home/Desktop/a.txt", "A");
  dir.write("data/fences.json", R"({"fences":[{"id":"f1"},{"id":"f2"}]})");
  ::setenv("HOME", dir.file("home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);

  ASSERT_EQ(run_cli(dir, {"--call", "fence_add_items", R"(["f1",["a.txt"]])"}).code, 0);
  EXPECT_EQ(dir.read("home/Desktop/a.txt"), "A");  // back after the call
  // While the next call runs, the item lies in f1's store folder: naming that
  // path moves the item to f2, and it still goes back to the desktop.
  std::string stored = dir.file("data/store/f1/a.txt");
  CliResult r = run_cli(dir, {"--call", "fence_add_items", Json::array({"f2", Json::array({stored})}).dump()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["added"], 1);
  EXPECT_EQ(dir.read("home/Desktop/a.txt"), "A");
  Json fences = Json::parse(dir.read("data/fences.json"))["fences"];
  EXPECT_TRUE(fences[0]["items"].empty());
  EXPECT_EQ(fences[1]["items"][0]["origin"], dir.file("home/Desktop/a.txt"));

  // A look at a damaged fences.json keeps the file, aside, and says so.
  dir.write("data/fences.json", R"({"fences":[{"id":"f1","items":[]},]})");
  r = run_cli(dir, {"--call", "get_recovery_notes"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("fences.json could not be read"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("kept the unreadable fences.json as "), std::string::npos) << r.err;
  EXPECT_TRUE(Json::accept(dir.read("data/fences.json")));
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("data")))
    kept += e.path().filename().string().rfind("fences.json.bad-", 0) == 0;
  EXPECT_EQ(kept, 1);
}

}  // namespace
}  // namespace quillet
