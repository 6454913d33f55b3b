// One Quillet per data folder, on the test desktop: the command line and a
// second start talk to the running program instead of working beside it, and
// a program that was killed leaves nothing in the way of the next one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "fakes/temp_dir.h"
#include "platform/control_channel.h"
#include "program_process.h"
#include "x_probe.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
namespace t = testing;
using t::eventually;
using t::Program;

struct CliRun {
  int code = -1;
  std::string out, err;
};

// `quillet --data-dir DATA ARGS...` in the program's home, started now; the
// caller collects it with finish().
pid_t start_cli(const t::TempDir& dir, const std::vector<std::string>& args, const std::string& name) {
  pid_t pid = fork();
  if (pid == 0) {
    t::enter_home(dir);
    std::freopen(dir.file(name + ".out").c_str(), "w", stdout);
    std::freopen(dir.file(name + ".err").c_str(), "w", stderr);
    t::exec_quillet(dir, args);
  }
  return pid;
}

CliRun finish(const t::TempDir& dir, pid_t pid, const std::string& name) {
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.read(name + ".out"), dir.read(name + ".err")};
}

CliRun quillet(const t::TempDir& dir, const std::vector<std::string>& args) {
  return finish(dir, start_cli(dir, args, "cli"), "cli");
}

// A fence holding one item that lies on the desktop until the program starts.
void fence_with_an_item(const t::TempDir& dir) {
  std::filesystem::create_directories(dir.file("data"));
  std::filesystem::create_directories(dir.file("home/Desktop"));
  dir.write("home/Desktop/plan.txt", "the plan");
  Json item = {{"id", "i1"}, {"name", "plan.txt"}, {"path", dir.file("data/store/a1b2c3d4/plan.txt")},
               {"type", "file"}, {"origin", dir.file("home/Desktop/plan.txt")}};
  Json fence = {{"id", "a1b2c3d4"}, {"title", "Work"}, {"x", 100}, {"y", 100}, {"w", 300}, {"h", 240},
                {"items", Json::array({item})}};
  dir.write("data/fences.json", Json{{"fences", Json::array({fence})}}.dump());
}

bool has_fence_window(const std::string& id) {
  auto w = t::find_window("QuilletFence_" + id);
  return w && w->viewable;
}

TEST(RunningProgram, CommandLineCallsAreCarriedOutByTheRunningProgram) {
  t::TempDir dir;
  fence_with_an_item(dir);
  Program gui(dir);
  ASSERT_TRUE(eventually([] { return has_fence_window("a1b2c3d4"); }, 20s)) << dir.read("program.log");
  ASSERT_TRUE(std::filesystem::exists(dir.file("data/store/a1b2c3d4/plan.txt")));

  CliRun made = quillet(dir, {"--call", "fence_create", R"([{"title":"Docs"}])"});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string docs = Json::parse(made.out)["id"];
  EXPECT_TRUE(eventually([&] { return has_fence_window(docs); }, 20s)) << "the running program opened its window";
  // The call's end was not the program's end: the item stays in its fence.
  EXPECT_TRUE(std::filesystem::exists(dir.file("data/store/a1b2c3d4/plan.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("home/Desktop/plan.txt")));

  // Calls at the same moment all take effect.
  std::vector<pid_t> racing;
  for (int i = 0; i < 3; ++i)
    racing.push_back(start_cli(dir, {"--call", "fence_create", Json::array({{{"title", "Race " + std::to_string(i)}}}).dump()},
                               "race" + std::to_string(i)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(finish(dir, racing[i], "race" + std::to_string(i)).code, 0);
  CliRun look = quillet(dir, {"--call", "get_overview_state"});
  ASSERT_EQ(look.code, 0) << look.err;
  std::vector<std::string> titles;
  const Json overview = Json::parse(look.out);
  for (const auto& f : overview["fences"]) titles.push_back(f["title"]);
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Docs", "Race 0", "Race 1", "Race 2", "Work"}));

  // The running program owns the files: putting them back is its job.
  CliRun restore = quillet(dir, {"--restore-desktop"});
  EXPECT_EQ(restore.code, 1);
  EXPECT_NE(restore.err.find("Quillet is running"), std::string::npos) << restore.err;

  EXPECT_EQ(gui.stop_with(SIGTERM, 15s), 0) << dir.read("program.log");
  EXPECT_EQ(Json::parse(dir.read("data/fences.json"))["fences"].size(), 5u) << "the program's last save kept them";
  EXPECT_EQ(dir.read("home/Desktop/plan.txt"), "the plan");
}

TEST(RunningProgram, ASecondStartShowsTheFirstWindowAndLeaves) {
  t::TempDir dir;
  fence_with_an_item(dir);
  Program gui(dir, "", {"--background"});
  ASSERT_TRUE(eventually([] { return has_fence_window("a1b2c3d4"); }, 20s)) << dir.read("program.log");
  auto main = t::find_window("Quillet");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->viewable) << "started in the background";

  // A second autostart leaves the first alone.
  Program quiet(dir, "", {"--background"}, "second-background.log");
  EXPECT_EQ(quiet.wait(10s), 0) << dir.read("second-background.log");
  EXPECT_FALSE(t::window_info(main->id)->viewable);

  Program second(dir, "", {}, "second.log");
  EXPECT_EQ(second.wait(10s), 0) << dir.read("second.log");
  EXPECT_TRUE(eventually([&] { return t::window_info(main->id)->viewable; }, 5s)) << "the first window is shown";
  // Nothing of the second start reached the store or the desktop.
  EXPECT_TRUE(std::filesystem::exists(dir.file("data/store/a1b2c3d4/plan.txt")));
  EXPECT_EQ(gui.stop_with(SIGTERM, 15s), 0) << dir.read("program.log");
  EXPECT_EQ(dir.read("home/Desktop/plan.txt"), "the plan");
}

TEST(RunningProgram, AfterAKillTheNextStartTakesTheFolderOver) {
  t::TempDir dir;
  fence_with_an_item(dir);
  {
    Program gui(dir);
    ASSERT_TRUE(eventually([] { return has_fence_window("a1b2c3d4"); }, 20s)) << dir.read("program.log");
    EXPECT_EQ(gui.stop_with(SIGKILL, 5s), 128 + SIGKILL);
  }
  // Its socket is still there, and nobody answers it.
  EXPECT_TRUE(std::filesystem::exists(platform::control_endpoint(dir.file("data"))));
  CliRun headless = quillet(dir, {"--call", "get_overview_state"});
  EXPECT_EQ(headless.code, 0) << headless.err;

  Program again(dir, "", {}, "again.log");
  ASSERT_TRUE(eventually([] { return has_fence_window("a1b2c3d4"); }, 20s)) << dir.read("again.log");
  CliRun made = quillet(dir, {"--call", "fence_create", R"([{"title":"Later"}])"});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string later = Json::parse(made.out)["id"];
  EXPECT_TRUE(eventually([&] { return has_fence_window(later); }, 20s));
  EXPECT_EQ(again.stop_with(SIGTERM, 15s), 0) << dir.read("again.log");
  EXPECT_EQ(dir.read("home/Desktop/plan.txt"), "the plan");
}

}  // namespace
}  // namespace quillet
