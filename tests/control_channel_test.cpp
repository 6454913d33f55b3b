// One owner per data folder: the lock, and the channel through which the
// command line reaches the owner. The owner here is an application in this
// test process; the callers are real `quillet` processes and raw sockets.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/control_protocol.h"
#include "fakes/app_harness.h"
#include "fakes/fence_records.h"
#include "platform/control_channel.h"
#include "platform/data_folder_lock.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;

struct CliRun {
  int code = -1;
  std::string out, err;
};

// `quillet --data-dir DATA ARGS...` with a home of its own; waits for it.
CliRun quillet(const testing::TempDir& dir, const std::string& data, const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", dir.file("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    std::freopen(dir.file("out.txt").c_str(), "w", stdout);
    std::freopen(dir.file("err.txt").c_str(), "w", stderr);
    std::vector<const char*> argv{QUILLET_EXE, "--data-dir", data.c_str()};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ::execv(QUILLET_EXE, const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.read("out.txt"), dir.read("err.txt")};
}

// What a raw client gets for these bytes (the connection half-closed after them).
std::string raw_exchange(const std::string& endpoint, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", endpoint.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "(no connection)";
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// An application owning a data folder and serving its channel.
struct Owner {
  testing::AppHarness h;
  std::unique_ptr<QuilletApp> app;
  Owner() {
    h.write_fences(Json::parse(R"([{"id":"f1","title":"One"}])"));
    app = h.make();
    app->serve_control_channel();
  }
  std::string endpoint() const { return platform::control_endpoint(app->APP_DIR); }
};

TEST(ControlChannel, EachRequestGetsOneLineAndBadRequestsAnError) {
  Owner owner;
  struct Case {
    const char* name;
    std::string request;
    std::string expect_prefix;
  };
  const Case cases[] = {
      {"a call", control_request("fence_rename", Json::array({"f1", "Renamed"})), R"({"result":{"ok":true,"title":"Renamed")"},
      {"an unknown operation", control_request("no_such_operation", Json::array()),
       R"({"error":"Unknown operation: no_such_operation"})"},
      {"arguments that are not a list", R"({"call":"fence_get","args":{"id":"f1"}})" "\n",
       R"({"error":"Arguments of fence_get must be a JSON array"})"},
      {"not JSON", "hello\n", R"({"error":"The request is not valid JSON: )"},
      {"no call", R"({"args":[]})" "\n", R"({"error":"A request is {\"call\": NAME, \"args\": [...]}"})"},
      {"cut off before its line ended", R"({"call":"fence_get","args":["f1"]})", R"({"error":"The request is too long or was cut off"})"},
      {"longer than any request may be", std::string(platform::kMaxControlRequest + 10, ' '),
       R"({"error":"The request is too long or was cut off"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = raw_exchange(owner.endpoint(), c.request);
    EXPECT_EQ(answer.rfind(c.expect_prefix, 0), 0u) << answer;
    EXPECT_EQ(answer.back(), '\n');
  }
  EXPECT_EQ(testing::fence_record(*owner.app, "f1")->at("title"), "Renamed");
  // The data folder named through a link is the same folder, with the same owner.
  testing::TempDir elsewhere;
  std::filesystem::create_directory_symlink(owner.app->APP_DIR, elsewhere.file("linked-data"));
  auto through_link = platform::send_control_request(elsewhere.file("linked-data"),
                                                     control_request("fence_get", Json::array({"f1"})));
  ASSERT_TRUE(through_link);
  EXPECT_EQ(read_control_reply(*through_link).result["fence"]["title"], "Renamed");

  // Many callers at once, each answered with its own result.
  std::vector<std::thread> callers;
  std::vector<int> right(8, 0);
  for (int t = 0; t < 8; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string title = "T" + std::to_string(t) + "-" + std::to_string(i);
        auto answer = platform::send_control_request(owner.app->APP_DIR,
                                                     control_request("fence_rename", Json::array({"f1", title})));
        right[t] += answer && read_control_reply(*answer).result.value("title", "") == title;
      }
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(right, std::vector<int>(8, 10));

  owner.app->shutdown();
  EXPECT_EQ(platform::send_control_request(owner.app->APP_DIR, control_request("fence_get", Json::array({"f1"}))),
            std::nullopt);
}

TEST(ControlChannel, OnlyTheSameUserGetsThrough) {
  // The session's runtime folder, as the desktop session gives one.
  testing::TempDir runtime;
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old_runtime ? old_runtime : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
  Owner owner;
  EXPECT_EQ(std::filesystem::path(owner.endpoint()).parent_path(), std::filesystem::path(runtime.str()));
  struct stat st {};
  ASSERT_EQ(::stat(owner.endpoint().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  if (::geteuid() == 0) {
    // Root passes any file mode, so the test becomes someone else: first with
    // the socket as it is (its mode stops them), then with the mode opened
    // wide (the server's own check of who is calling stops them). The
    // runtime folder lets them reach the socket, so only these two decide.
    ::chmod(runtime.str().c_str(), 0711);
    for (bool wide_open : {false, true}) {
      SCOPED_TRACE(wide_open ? "mode 0666" : "mode 0600");
      if (wide_open) ::chmod(owner.endpoint().c_str(), 0666);
      pid_t pid = ::fork();
      if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        auto answer =
            platform::send_control_request(owner.app->APP_DIR, control_request("fence_get", Json::array({"f1"})));
        ::_exit(answer ? 1 : 0);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user got an answer";
    }
  }
  owner.app.reset();
  if (old_runtime) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(ControlChannel, WhatAKilledOwnerLeftAtTheEndpointIsReplaced) {
  testing::TempDir dir;
  const std::string data = dir.file("data");
  std::filesystem::create_directories(data);
  const std::string endpoint = platform::control_endpoint(data);
  // A socket nobody listens on any more, as a kill leaves it.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", endpoint.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  EXPECT_EQ(platform::send_control_request(data, control_request("get_overview_state", Json())), std::nullopt);
  CliRun r = quillet(dir, data, {"--call", "fence_create", R"([{"title":"After"}])"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(endpoint)) << "a headless call leaves what it found";

  auto rec = std::make_shared<testing::Recorder>();
  QuilletApp app(testing::fake_platform(rec), testing::fake_resources(), data);
  app.serve_control_channel();
  auto answer = platform::send_control_request(data, control_request("get_overview_state", Json()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(read_control_reply(*answer).result["fences"][0]["title"], "After");
}

TEST(DataFolderLock, OneOwnerAtATimeAndCallsWaitForItOrSayItIsBusy) {
  testing::TempDir dir;
  const std::string data = dir.file("data");
  std::filesystem::create_directories(data);
  auto held = platform::try_lock_data_folder(data);
  ASSERT_TRUE(held);
  EXPECT_EQ(platform::try_lock_data_folder(data), nullptr);
  auto rec = std::make_shared<testing::Recorder>();
  EXPECT_THROW(QuilletApp(testing::fake_platform(rec), testing::fake_resources(), data), DataFolderBusy);
  EXPECT_THROW(QuilletApp(QuilletApp::RestoreOnly{}, data), DataFolderBusy);

  // Held by someone without a channel (a command-line call) for the whole
  // wait: the next call says so and does nothing.
  CliRun busy = quillet(dir, data, {"--call", "fence_create", R"([{"title":"Busy"}])"});
  EXPECT_EQ(busy.code, 1);
  EXPECT_NE(busy.err.find("busy with the data folder"), std::string::npos) << busy.err;
  CliRun restore = quillet(dir, data, {"--restore-desktop"});
  EXPECT_EQ(restore.code, 1);
  EXPECT_NE(restore.err.find("Quillet is running with the data folder"), std::string::npos) << restore.err;
  EXPECT_FALSE(std::filesystem::exists(data + "/fences.json"));

  // Let go while the next call waits: it runs then, not beside the holder.
  std::thread release([&] {
    std::this_thread::sleep_for(1s);
    held.reset();
  });
  CliRun after = quillet(dir, data, {"--call", "fence_create", R"([{"title":"After"}])"});
  release.join();
  EXPECT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(Json::parse(dir.read("data/fences.json"))["fences"][0]["title"], "After");
  EXPECT_TRUE(platform::try_lock_data_folder(data));  // the call let go again
}

}  // namespace
}  // namespace quillet
