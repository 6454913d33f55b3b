// Hidden child processes on Windows: arguments arrive as they were given,
// large outputs on both pipes never stall, the time limit holds, and a kill
// ends the child together with what it started.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_dir.h"
#include "platform/process_runner.h"

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;
using quillet::testing::TempDir;

// The child program is built beside this one.
std::string beside_this_program(const std::string& name) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::filesystem::path dir = std::filesystem::path(std::wstring(self, n)).parent_path();
  auto u8 = (dir / name).u8string();
  return std::string(u8.begin(), u8.end());
}

const std::string kChild = beside_this_program("quillet_test_child.exe");

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\0') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

ProcessResult run(const std::vector<std::string>& argv, const std::string& input = "", double seconds = 30) {
  auto child = make_process_runner()->start(argv);
  return child->communicate(input, seconds);
}

// Arguments that the command-line quoting must carry through unchanged.
const std::vector<std::string> kAwkwardArgs = {
    "plain",
    "two words",
    "",
    "say \"hi\"",
    "back\\slash",
    "trailing\\",
    "trailing space\\",
    "\\\\server\\share\\",
    "quote after backslashes\\\\\"",
    "tab\there",
    "中文 名稱.txt",
    "%PATH%",
    "a&b|c<d>e^f(g)!h",
};

TEST(ProcessRunner, ArgumentsReachTheChildUnchanged) {
  std::vector<std::string> argv{kChild, "args"};
  argv.insert(argv.end(), kAwkwardArgs.begin(), kAwkwardArgs.end());
  argv.push_back("line\nbreak");
  ProcessResult r = run(argv);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> want(kAwkwardArgs);
  want.push_back("line\nbreak");
  EXPECT_EQ(split_nul(r.out), want);
}

TEST(ProcessRunner, BatchFilesRunThroughTheCommandInterpreterWithTheirArguments) {
  TempDir dir;
  const std::string script = dir.file("wrapper.cmd");
  std::ofstream(script, std::ios::binary) << "@\"" << kChild << "\" args %*\r\n";
  for (const auto& arg : kAwkwardArgs) {
    // Two cases depend on parts Wine does not imitate: its cmd.exe expands
    // %NAME% through the empty-substring guard that Windows' honours, and the
    // doubled quote after backslashes is read as programs built with the C
    // runtime read it, not as CommandLineToArgvW (this child) does.
    if (arg == "%PATH%" || arg.find("\\\"") != std::string::npos) continue;
    ProcessResult r = run({script, arg, "next"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(split_nul(r.out), (std::vector<std::string>{arg, "next"})) << arg;
  }
  // A batch file cannot take a line break in an argument; it becomes a blank
  // rather than cutting the command short.
  ProcessResult r = run({script, "line\nbreak", "next"});
  EXPECT_EQ(split_nul(r.out), (std::vector<std::string>{"line break", "next"}));
}

TEST(ProcessRunner, ChildWindowIsAskedToStayHidden) {
  ProcessResult r = run({kChild, "show"});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.out, "1 " + std::to_string(SW_HIDE));
}

TEST(ProcessRunner, ResultsCarryInputOutputAndExitCodes) {
  struct Case {
    std::vector<std::string> argv;
    std::string input;
    int exit_code;
    std::string out;
  };
  const std::string big(300000, 'x');
  const Case cases[] = {
      {{kChild, "echo"}, "hello\n", 0, "hello\n"},
      {{kChild, "echo"}, big, 0, big},  // more than a pipe holds, both ways
      {{kChild, "echo"}, "", 0, ""},
      {{kChild, "exit", "7"}, "", 7, ""},
      {{kChild, "exit", "0"}, "ignored input", 0, ""},  // a child that never reads
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[1] + " with " + std::to_string(c.input.size()) + " bytes");
    ProcessResult r = run(c.argv, c.input);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(ProcessRunner, TwoMegabytesOnBothPipesAtOnceNeverStall) {
  const std::size_t n = 2 * 1024 * 1024;
  auto started = Clock::now();
  ProcessResult r = run({kChild, "flood", std::to_string(n)}, "", 60);
  ASSERT_TRUE(r.finished) << "stalled after " << r.out.size() << " + " << r.err.size() << " bytes";
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string(n, 'o'));
  EXPECT_EQ(r.err, std::string(n, 'e'));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
}

TEST(ProcessRunner, AFloodIsCutAtTheLimitAndEndsTheChild) {
  auto child = make_process_runner()->start({kChild, "flood", std::to_string(64 * 1024 * 1024)});
  ProcessResult r = child->communicate("", 60);
  EXPECT_TRUE(r.finished);
  EXPECT_TRUE(r.overflowed);
  EXPECT_EQ(std::max(r.out.size(), r.err.size()), kMaxProcessOutput);
  EXPECT_FALSE(child->running());
}

TEST(ProcessRunner, TimeLimitReturnsThenKillEndsTheChild) {
  auto child = make_process_runner()->start({kChild, "sleep"});
  auto started = Clock::now();
  ProcessResult r = child->communicate("", 0.5);
  EXPECT_FALSE(r.finished);
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(450));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(child->running());
  child->kill();
  r = child->communicate("", 5);
  EXPECT_TRUE(r.finished);
  EXPECT_FALSE(child->running());
  child->kill();  // harmless once ended
}

// The child starts a grandchild and prints its id; the grandchild must not
// outlive a kill, nor the end of the child's owner.
TEST(ProcessRunner, KillEndsTheWholeTree) {
  for (bool by_destruction : {false, true}) {
    SCOPED_TRACE(by_destruction ? "owner destroyed" : "kill");
    auto child = make_process_runner()->start({kChild, "grandchild"});
    ProcessResult r;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (r.out.find('\n') == std::string::npos && Clock::now() < deadline) r = child->communicate("", 0.1);
    ASSERT_NE(r.out.find('\n'), std::string::npos) << "no grandchild id";
    DWORD pid = static_cast<DWORD>(std::stoul(r.out));
    HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(grandchild, nullptr);
    EXPECT_EQ(WaitForSingleObject(grandchild, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    if (by_destruction)
      child.reset();
    else
      child->kill();
    EXPECT_EQ(WaitForSingleObject(grandchild, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(grandchild);
    if (child) {
      EXPECT_TRUE(child->communicate("", 5).finished);
    }
  }
}

TEST(ProcessRunner, ProgramsThatCannotStartThrowWithTheirName) {
  TempDir dir;
  for (const std::string& program : {std::string("quillet-no-such-program"), dir.file("missing.exe")}) {
    try {
      make_process_runner()->start({program, "x"});
      ADD_FAILURE() << program << " started";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(program), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(make_process_runner()->start({}), std::runtime_error);
}

TEST(ProcessRunner, DetachedProgramsStartOrSayWhyNot) {
  EXPECT_NO_THROW(make_process_runner()->start_detached({kChild, "exit", "0"}));
  try {
    make_process_runner()->start_detached({"quillet-no-such-terminal"});
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("quillet-no-such-terminal"), std::string::npos) << e.what();
  }
}

TEST(ProcessRunner, ChildrenStartedAtOnceDoNotHoldEachOthersPipes) {
  // A sleeping child started while another runs must not keep the other's
  // output open: the short one finishes at once.
  auto runner = make_process_runner();
  std::vector<std::unique_ptr<ChildProcess>> sleepers;
  std::vector<std::thread> starters;
  std::mutex mu;
  for (int i = 0; i < 4; ++i)
    starters.emplace_back([&] {
      auto c = runner->start({kChild, "sleep"});
      std::lock_guard lock(mu);
      sleepers.push_back(std::move(c));
    });
  ProcessResult r = run({kChild, "exit", "4"}, "", 10);
  for (auto& t : starters) t.join();
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.exit_code, 4);
}

}  // namespace
}  // namespace quillet
