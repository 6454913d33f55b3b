// Real child processes through the platform's process runner.
#include "platform/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "fakes/temp_dir.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;

// Goes through /bin/sh -c so one argument can hold pipes, redirections and $$.
std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

// A child ended by a signal reports the negated signal number, such as -SIGTERM. The last case
// sends 1 MiB to a child that never reads it, and the run must still finish with code 0.
TEST(ProcessRunner, RunsToTheEndWithBothOutputsAndTheExitCode) {
  struct Case {
    const char* name;
    std::string script, input;
    int code;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {"echoes its input", "cat; echo done >&2; exit 3", "héllo\nworld", 3, "héllo\nworld", "done\n"},
      {"no input", "echo out", "", 0, "out\n", ""},
      {"killed by a signal", "kill -TERM $$", "", -SIGTERM, "", ""},
      {"ignores its input", "exit 0", std::string(1 << 20, 'x'), 0, "", ""},
  };
  auto runner = make_process_runner();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = runner->start(sh(c.script));
    ProcessResult r = child->communicate(c.input, 10);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(child->running());
  }
}

TEST(ProcessRunner, LargeOutputOnBothStreamsWhileInputIsStillBeingWritten) {
  // Each stream carries far more than a pipe holds; reading one after the
  // other, or writing all input first, would block both sides.
  auto runner = make_process_runner();
  std::string input(4 << 20, 'i');
  // stdout carries 3000000 zero bytes and then wc's count of the 4194304 input bytes.
  auto child = runner->start(sh("head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; cat | wc -c"));
  ProcessResult r = child->communicate(input, 30);
  ASSERT_TRUE(r.finished);
  // 3000000 + 7 digits of "4194304" + 1 newline = 3000008 bytes.
  EXPECT_EQ(r.out.size(), 3000000u + std::to_string(input.size()).size() + 1);
  EXPECT_EQ(r.err.size(), 3000000u);
}

TEST(ProcessRunner, AFloodOnEitherStreamIsCutAtTheLimitAndEndsTheTree) {
  auto runner = make_process_runner();
  // Each script puts a sleep in the background, prints its pid on one stream, then turns into yes
  // flooding the other stream. The flooded stream must stop at exactly kMaxProcessOutput bytes.
  for (const char* script : {"sleep 300 & echo $! >&2; exec yes flood", "sleep 300 & echo $!; exec yes flood >&2"}) {
    SCOPED_TRACE(script);
    auto child = runner->start(sh(script));
    ProcessResult r = child->communicate("", 60);
    EXPECT_TRUE(r.finished);
    EXPECT_TRUE(r.overflowed);
    const std::string& flood = r.out.size() > r.err.size() ? r.out : r.err;
    const std::string& other = r.out.size() > r.err.size() ? r.err : r.out;
    EXPECT_EQ(flood.size(), kMaxProcessOutput);
    EXPECT_FALSE(child->running());
    // What it started went with it.
    pid_t grandchild = std::stoi(other);
    for (int i = 0; i < 100 && ::kill(grandchild, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    EXPECT_TRUE(text.empty() || text.find(") Z") != std::string::npos) << text;
  }
}

// start throws runtime_error instead of returning a child, and the message carries the system's
// error text.
TEST(ProcessRunner, AMissingProgramFailsToStartWithTheSystemsText) {
  auto runner = make_process_runner();
  try {
    runner->start({"/nonexistent/claude"});
    FAIL() << "started a missing program";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

TEST(ProcessRunner, TimeoutLeavesItRunningUntilKilledThenDrains) {
  auto runner = make_process_runner();
  auto child = runner->start(sh("echo partial; exec sleep 60"));
  auto started = std::chrono::steady_clock::now();
  // A 0.5 s limit returns finished false and leaves the child running. A later communicate after
  // kill collects -SIGKILL and the output already printed.
  ProcessResult r = child->communicate("", 0.5);
  EXPECT_FALSE(r.finished);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms);
  EXPECT_TRUE(child->running());
  child->kill();
  r = child->communicate("", 2);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.exit_code, -SIGKILL);
  EXPECT_EQ(r.out, "partial\n");
}

// Signal 0 reaching the pid is not enough, because a zombie still accepts it. The state letter
// sits two places after the last ')', and the last one is used because the name in parentheses may
// hold one too.
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  return !(close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

TEST(ProcessRunner, KillFromAnotherThreadEndsTheChildAndWhatItStarted) {
  testing::TempDir dir;
  auto runner = make_process_runner();
  std::shared_ptr<ChildProcess> child =
      runner->start(sh("sleep 300 & echo $! > '" + dir.file("grandchild") + "'; wait"));
  // communicate blocks on another thread while kill comes from this one. The grandchild's pid
  // arrives through a file, which is polled for up to 5 s.
  auto waiting = std::async(std::launch::async, [&] { return child->communicate("", 30); });
  std::string pid_text;
  for (int i = 0; i < 500 && pid_text.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    pid_text = dir.read("grandchild");
  }
  ASSERT_FALSE(pid_text.empty());
  pid_t grandchild = std::stoi(pid_text);
  EXPECT_TRUE(alive(grandchild));
  child->kill();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get().finished);
  for (int i = 0; i < 500 && alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(grandchild));
  child->kill();  // harmless once it has ended
}

// Leaving the block destroys the only owner. kill(pid, 0) failing afterwards shows the child was
// both ended and reaped.
TEST(ProcessRunner, DroppingARunningChildKillsAndReapsIt) {
  auto runner = make_process_runner();
  pid_t pid;
  {
    auto child = runner->start({"sleep", "300"});
    pid = static_cast<pid_t>(child->id());
    EXPECT_TRUE(alive(pid));
  }
  // Reaped: the id no longer names any process of ours, not even a zombie.
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace quillet
