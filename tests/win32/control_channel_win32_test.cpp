// Who owns a data folder, and how a second start reaches the owner, on
// Windows: the lock file opened without sharing, and the named pipe that
// answers one line per connection.
#include <windows.h>
#include <aclapi.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_dir.h"
#include "folder_link.h"
#include "platform/control_channel.h"
#include "platform/data_folder_lock.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quillet::testing::TempDir;
using quillet::win32::FileHandle;
using quillet::win32::KernelHandle;
using quillet::win32::narrow;
using quillet::win32::widen;

// ---- The lock seen from another process ----------------------------------------

// This program started again by the lock tests, before GoogleTest's main:
//   --lock-probe try DIR    exits with what taking DIR's lock gave
//   --lock-probe hold DIR   takes it, creates DIR/held and waits to be killed
//   --lock-probe wait       only waits to be killed
constexpr int kProbeTook = 10, kProbeBusy = 11, kProbeThrew = 12;

// Runs as a static initialiser, so in a probe process it acts and exits before GoogleTest's main;
// in the normal test run it frees the argument array and yields false. std::_Exit skips
// destructors, so the lock ends only with the process and its handles, which is what the tests
// look at.
[[maybe_unused]] const bool kIsLockProbe = [] {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3 || std::wstring(argv[1]) != L"--lock-probe") {
    LocalFree(argv);
    return false;
  }
  const std::wstring mode = argv[2];
  if (mode == L"wait") Sleep(INFINITE);
  if (argc < 4) std::_Exit(2);
  const std::string dir = narrow(argv[3]);
  std::unique_ptr<DataFolderLock> lock;
  try {
    lock = try_lock_data_folder(dir);
  } catch (...) {
    std::_Exit(kProbeThrew);
  }
  if (!lock) std::_Exit(kProbeBusy);
  if (mode == L"hold") {
    // The temporary handle creates the file and closes it at once; the file only tells the parent
    // that the lock is now held.
    FileHandle(CreateFileW(widen(dir + "/held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    Sleep(INFINITE);
  }
  std::_Exit(kProbeTook);
}();

// A probe process, killed at the end of the test if it still runs.
class Probe {
 public:
  // 32768 wide characters fits the longest Windows path; the path is quoted in case it has spaces.
  // When CreateProcessW fails, process_ stays empty and started() is false; the thread handle is
  // closed at once since only the process handle is waited on.
  Probe(const std::string& args, bool inherit_handles = false) {
    wchar_t self[32768];
    DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    std::wstring command = L"\"" + std::wstring(self, n) + L"\" --lock-probe " + widen(args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, inherit_handles, CREATE_NO_WINDOW, nullptr, nullptr,
                       &si, &pi)) {
      process_.reset(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
  ~Probe() { kill(); }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  bool started() const { return static_cast<bool>(process_); }
  // Its exit code, or -1 when it is still running after `wait`.
  int exit_code(DWORD wait_ms = 30000) const {
    if (WaitForSingleObject(process_.get(), wait_ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return static_cast<int>(code);
  }
  // As a crash or Task Manager would end it.
  void kill() {
    if (!process_) return;
    TerminateProcess(process_.get(), 99);
    WaitForSingleObject(process_.get(), 30000);
    process_.reset();
  }

 private:
  KernelHandle process_;
};

// Quotes a path so one with spaces stays a single argument when the probe splits its command line.
std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// Polls every 20 ms until the path exists or the wait has passed.
bool appears(const std::string& path, std::chrono::milliseconds wait) {
  for (auto until = Clock::now() + wait; Clock::now() < until; std::this_thread::sleep_for(20ms))
    if (fs::exists(path)) return true;
  return false;
}

// The lock file is quillet.lock inside the folder; a second try in the same process gets null,
// also through backslashes with a trailing separator, and succeeds again only once the first lock
// is destroyed.
TEST(DataFolderLock, IsHeldOnceInThisProcessUntilReleased) {
  TempDir dir;
  auto first = try_lock_data_folder(dir.str());
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::exists(dir.file("quillet.lock")));
  EXPECT_FALSE(try_lock_data_folder(dir.str()));
  // Another spelling of the folder names the same file.
  std::string back = dir.str();
  std::replace(back.begin(), back.end(), '/', '\\');
  EXPECT_FALSE(try_lock_data_folder(back + "\\"));
  first.reset();
  EXPECT_TRUE(try_lock_data_folder(dir.str()));
}

// The first probe sits in its own scope so its handle is gone before the lock is released; the
// second probe must then take the lock itself.
TEST(DataFolderLock, AnotherProcessCannotTakeItWhileHeld) {
  TempDir dir;
  auto lock = try_lock_data_folder(dir.str());
  ASSERT_TRUE(lock);
  {
    Probe probe("try " + quoted(dir.str()));
    ASSERT_TRUE(probe.started());
    EXPECT_EQ(probe.exit_code(), kProbeBusy);
  }
  lock.reset();
  Probe probe("try " + quoted(dir.str()));
  EXPECT_EQ(probe.exit_code(), kProbeTook);
}

// The held file appearing shows the probe holds the lock; killing it stands for a crash, after
// which the lock must be free without any cleanup.
TEST(DataFolderLock, AKilledOwnerLeavesItFree) {
  TempDir dir;
  Probe owner("hold " + quoted(dir.str()));
  ASSERT_TRUE(appears(dir.file("held"), 30s)) << "the probe never took the lock";
  EXPECT_FALSE(try_lock_data_folder(dir.str()));
  owner.kill();
  EXPECT_TRUE(try_lock_data_folder(dir.str()));
}

// The assistant's CLI and other programs are started with inheritable pipes;
// an inherited lock would keep the folder taken after Quillet quit.
TEST(DataFolderLock, IsNotKeptByAProgramStartedWhileHeld) {
  // The bystander is started with inheritable handles while the lock is held; had the lock handle
  // been inherited, the folder would stay locked after reset. exit_code(0) of -1 shows the
  // bystander was still alive when the lock was taken again.
  TempDir dir;
  auto lock = try_lock_data_folder(dir.str());
  ASSERT_TRUE(lock);
  Probe bystander("wait", /*inherit_handles=*/true);
  ASSERT_TRUE(bystander.started());
  lock.reset();
  EXPECT_TRUE(try_lock_data_folder(dir.str()));
  EXPECT_EQ(bystander.exit_code(0), -1) << "the bystander should still be running";
}

// The error must name the folder, and the attempt must not create it.
TEST(DataFolderLock, AFolderThatDoesNotExistThrows) {
  TempDir dir;
  const std::string missing = dir.file("no such folder");
  try {
    try_lock_data_folder(missing);
    FAIL() << "a missing folder was locked";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no such folder"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(missing));
}

// ---- The channel ---------------------------------------------------------------

// A handler that notes every request and answers from it:
//   "empty"  -> ""        "lined" -> "pong\n"     "big" -> 1 MiB of 'b'
//   "slow"   -> waits until release(), then "done"
//   nothing  -> "nothing"  anything else -> "echo:" + the request
class Recorder {
 public:
  // Each request is recorded and waiters are woken before the answer is chosen, so wait_for sees
  // requests that are still being handled. A null request is what the server passes on for
  // requests that were cut off, silent or too long. "slow" waits on cv_, which lets go of mu_, so
  // other requests are still recorded meanwhile.
  ControlHandler handler() {
    return [this](const std::optional<std::string>& request) -> std::string {
      {
        std::lock_guard lock(mu_);
        requests_.push_back(request);
      }
      cv_.notify_all();
      if (!request) return "nothing";
      if (*request == "empty") return "";
      if (*request == "lined") return "pong\n";
      if (*request == "big") return std::string(1 << 20, 'b');
      if (*request == "slow") {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return released_; });
        return "done";
      }
      return "echo:" + *request;
    };
  }
  // Counts every request since the recorder was made, like Reports::wait_for.
  bool wait_for(std::size_t count, std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, wait, [&] { return requests_.size() >= count; });
  }
  std::vector<std::optional<std::string>> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::optional<std::string>> requests_;
  bool released_ = false;
};

// A client that speaks to the pipe itself, to misbehave.
FileHandle open_pipe(const std::string& data_dir) {
  // Opens the folder's endpoint directly, bypassing send_control_request, so a test can write
  // partial data, stay silent or never read.
  return FileHandle(CreateFileW(widen(control_endpoint(data_dir)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr));
}

// True only when one WriteFile call took every byte.
bool write_raw(HANDLE pipe, const std::string& bytes) {
  DWORD n = 0;
  return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
}

// Reads until ReadFile fails, as it does once the server has closed its end, so the result is
// everything the server wrote.
std::string read_to_end(HANDLE pipe) {
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr)) out.append(buf, n);
  return out;
}

// The cases show the framing: a trailing newline on the request is removed before the handler sees
// it, one trailing newline is removed from the answer, an empty answer reaches the client as
// nothing, and a 1 MiB answer must arrive whole.
TEST(ControlChannel, AnswersOneLinePerRequest) {
  TempDir dir;
  Recorder rec;
  auto server = serve_control_channel(dir.str(), rec.handler());
  struct Case {
    std::string request;
    std::string seen;                   // what the handler gets
    std::optional<std::string> answer;  // what the client gets
  } cases[] = {
      {"ping", "ping", "echo:ping"},
      {"ping\n", "ping", "echo:ping"},
      {R"({"call":"fence_create","args":[{"title":"桌面 Docs"}]})",
       R"({"call":"fence_create","args":[{"title":"桌面 Docs"}]})",
       R"(echo:{"call":"fence_create","args":[{"title":"桌面 Docs"}]})"},
      {"lined", "lined", "pong"},
      {"empty", "empty", std::nullopt},
      // More than the pipe holds at once.
      {"big", "big", std::string(1 << 20, 'b')},
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    std::optional<std::string> answer = send_control_request(dir.str(), c.request);
    EXPECT_EQ(answer.has_value(), c.answer.has_value()) << c.seen;
    if (answer && c.answer) {
      // EXPECT_TRUE on == keeps a failure from printing a whole 1 MiB string; only the first 80
      // characters are shown.
      EXPECT_TRUE(*answer == *c.answer) << c.seen << ": " << answer->substr(0, 80);
    }
    auto seen = rec.requests();
    // count grows by one per case, so each request must reach the handler exactly once.
    ASSERT_EQ(seen.size(), ++count) << c.seen;
    EXPECT_EQ(seen.back(), c.seen);
  }
}

// Eight threads send twenty requests each, 160 in all, and every answer must echo that thread's
// own request; the failure message, with wrong.front(), is built only when the expectation fails,
// so an empty list is never read.
TEST(ControlChannel, AnswersManyClientsAtOnce) {
  TempDir dir;
  Recorder rec;
  auto server = serve_control_channel(dir.str(), rec.handler());
  constexpr int kThreads = 8, kEach = 20;
  std::mutex mu;
  std::vector<std::string> wrong;
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string request = "client " + std::to_string(t) + " request " + std::to_string(i);
        auto answer = send_control_request(dir.str(), request);
        if (answer != "echo:" + request) {
          std::lock_guard lock(mu);
          wrong.push_back(request + " -> " + answer.value_or("(nothing)"));
        }
      }
    });
  for (auto& c : clients) c.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, first: " << wrong.front();
  EXPECT_EQ(rec.requests().size(), static_cast<std::size_t>(kThreads * kEach));
}

// Tries a request exactly at the limit and one byte over, each with a fresh folder and server: at
// the limit the handler gets the text and the client its echo, one over the handler gets nothing
// and the client gets "nothing".
TEST(ControlChannel, ARequestOverTheLimitReachesTheHandlerAsNothing) {
  for (std::size_t size : {kMaxControlRequest, kMaxControlRequest + 1}) {
    TempDir dir;
    Recorder rec;
    auto server = serve_control_channel(dir.str(), rec.handler());
    const std::string request(size, 'x');
    auto answer = send_control_request(dir.str(), request);
    auto seen = rec.requests();
    ASSERT_EQ(seen.size(), 1u) << size;
    if (size <= kMaxControlRequest) {
      EXPECT_TRUE(seen[0] == request) << size;
      EXPECT_TRUE(answer == "echo:" + request) << size;
    } else {
      EXPECT_EQ(seen[0], std::nullopt) << size;
      EXPECT_EQ(answer, "nothing") << size;
    }
  }
}

// Writes half a request with no newline, then closes the pipe as the scope ends; the handler must
// get nothing, and the server must still answer the next client.
TEST(ControlChannel, ARequestCutOffReachesTheHandlerAsNothing) {
  TempDir dir;
  Recorder rec;
  auto server = serve_control_channel(dir.str(), rec.handler());
  {
    FileHandle client = open_pipe(dir.str());
    ASSERT_TRUE(client);
    ASSERT_TRUE(write_raw(client.get(), R"({"call":"fence_cr)"));
  }
  ASSERT_TRUE(rec.wait_for(1, 15s));
  EXPECT_EQ(rec.requests()[0], std::nullopt);
  EXPECT_EQ(send_control_request(dir.str(), "still there"), "echo:still there");
}

// Each takes the server's patience, about ten seconds.
TEST(ControlChannel, ASilentClientIsAnsweredWithoutHoldingOthersUp) {
  TempDir dir;
  Recorder rec;
  auto server = serve_control_channel(dir.str(), rec.handler());
  FileHandle silent = open_pipe(dir.str());
  ASSERT_TRUE(silent);
  const auto start = Clock::now();
  EXPECT_EQ(send_control_request(dir.str(), "meanwhile"), "echo:meanwhile");
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_TRUE(rec.wait_for(2, 30s));
  EXPECT_GE(Clock::now() - start, 8s) << "the server gave up on the client too soon";
  EXPECT_EQ(rec.requests()[1], std::nullopt);
  EXPECT_EQ(read_to_end(silent.get()), "nothing\n");
}

// The client sends a request but does not read; destroying the server must still finish within 20
// s, and the answer must wait in the pipe until the client reads it.
TEST(ControlChannel, AClientThatNeverReadsItsAnswerDoesNotHoldTheServer) {
  TempDir dir;
  Recorder rec;
  auto server = serve_control_channel(dir.str(), rec.handler());
  FileHandle client = open_pipe(dir.str());
  ASSERT_TRUE(client);
  ASSERT_TRUE(write_raw(client.get(), "unread\n"));
  ASSERT_TRUE(rec.wait_for(1, 15s));
  const auto start = Clock::now();
  server.reset();
  EXPECT_LT(Clock::now() - start, 20s);
  // The answer stays in the pipe for a client that reads late.
  EXPECT_EQ(read_to_end(client.get()), "echo:unread\n");
}

// With no server the client must give up within 2 s rather than wait; stop may be called twice,
// and after stop or destruction requests get nothing, so only "before" reaches the handler.
TEST(ControlChannel, NothingAnswersWhereNobodyServes) {
  TempDir never, dir;
  auto start = Clock::now();
  EXPECT_EQ(send_control_request(never.str(), "anyone?"), std::nullopt);
  EXPECT_LT(Clock::now() - start, 2s);

  Recorder rec;
  auto server = serve_control_channel(dir.str(), rec.handler());
  ASSERT_EQ(send_control_request(dir.str(), "before"), "echo:before");
  server->stop();
  server->stop();
  start = Clock::now();
  EXPECT_EQ(send_control_request(dir.str(), "after stop"), std::nullopt);
  EXPECT_LT(Clock::now() - start, 2s);
  server.reset();
  EXPECT_EQ(send_control_request(dir.str(), "after the end"), std::nullopt);
  EXPECT_EQ(rec.requests().size(), 1u);
}

// The handler is blocked on "slow" when stop is called; a new client is refused at once, and after
// release the client in progress still gets its answer.
TEST(ControlChannel, StopLetsARequestInProgressFinish) {
  TempDir dir;
  Recorder rec;
  auto server = serve_control_channel(dir.str(), rec.handler());
  std::optional<std::string> slow_answer;
  std::thread slow([&] { slow_answer = send_control_request(dir.str(), "slow"); });
  ASSERT_TRUE(rec.wait_for(1, 15s));
  server->stop();  // returns while the handler still runs
  EXPECT_EQ(send_control_request(dir.str(), "new"), std::nullopt);
  rec.release();
  slow.join();
  EXPECT_EQ(slow_answer, "done");
  server.reset();
}

// A later owner of the folder (after a quit or a crash) serves it again, and
// only the new handler answers.
TEST(ControlChannel, ALaterOwnerServesTheFolderAgain) {
  TempDir dir;
  Recorder first, second;
  auto server = serve_control_channel(dir.str(), first.handler());
  ASSERT_EQ(send_control_request(dir.str(), "one"), "echo:one");
  server.reset();
  server = serve_control_channel(dir.str(), second.handler());
  EXPECT_EQ(send_control_request(dir.str(), "two"), "echo:two");
  EXPECT_EQ(first.requests().size(), 1u);
  EXPECT_EQ(second.requests().size(), 1u);
}

// Wine keeps the descriptor but checks no access to pipes, so only what the
// pipe carries can be seen here, not a refused stranger.
TEST(ControlChannel, ThePipeAdmitsOnlyThisUser) {
  // Reads the pipe's DACL through the client's handle and expects one ACE that allows the current
  // user both read and write access.
  TempDir dir;
  Recorder rec;
  auto server = serve_control_channel(dir.str(), rec.handler());
  FileHandle client = open_pipe(dir.str());
  ASSERT_TRUE(client);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(
      GetSecurityInfo(client.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
      static_cast<DWORD>(ERROR_SUCCESS));
  // dacl points into sd, so it is used only while sd_owner keeps sd alive.
  std::unique_ptr<void, decltype(&LocalFree)> sd_owner(sd, &LocalFree);
  ASSERT_TRUE(dacl) << "a null DACL admits everyone";

  HANDLE token_handle = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_handle));
  KernelHandle token(token_handle);
  DWORD size = 0;
  // The first call, with no buffer, only reports the size the second call needs.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, user.data(), size, &size));
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  // SidStart is where the SID sits inside the ACE, so its address is the SID.
  EXPECT_TRUE(EqualSid(&allowed->SidStart, me));
  EXPECT_EQ(allowed->Mask & (FILE_GENERIC_READ | FILE_GENERIC_WRITE),
            static_cast<DWORD>(FILE_GENERIC_READ | FILE_GENERIC_WRITE));

  ASSERT_TRUE(write_raw(client.get(), "done\n"));
  EXPECT_EQ(read_to_end(client.get()), "echo:done\n");
}

// The endpoint is the pipe prefix plus 16 hex digits; the folder's parent and an unrelated folder
// get different names, while upper case, trailing separators, backslashes and a path through a
// junction must all give this folder's name.
TEST(ControlChannel, EveryFolderHasAPipeOfItsOwnWhateverItsSpelling) {
  TempDir root, other;
  const std::string data = root.file("data");
  fs::create_directories(data);
  const std::string endpoint = control_endpoint(data);
  ASSERT_EQ(endpoint.rfind("\\\\.\\pipe\\quillet-", 0), 0u) << endpoint;
  const std::string id = endpoint.substr(std::string("\\\\.\\pipe\\quillet-").size());
  EXPECT_EQ(id.size(), 16u) << endpoint;
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      << endpoint;
  EXPECT_NE(control_endpoint(root.str()), endpoint);
  EXPECT_NE(control_endpoint(other.str()), endpoint);

  std::string upper = data, back = data;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  std::replace(back.begin(), back.end(), '/', '\\');
  // A portable copy reached through a junction above it.
  quillet::testing::win32_links::FolderLink link(other.file("link"), root.str());
  ASSERT_TRUE(link.made());
  for (const std::string& spelling : {upper, data + "/", back, back + "\\", other.file("link") + "/data"})
    EXPECT_EQ(control_endpoint(spelling), endpoint) << spelling;

  // And a server at one spelling answers a client at another.
  Recorder rec;
  // The server is started at the backslash spelling with a trailing separator and the client uses
  // the upper-case one; both must reach the same pipe.
  auto server = serve_control_channel(back + "\\", rec.handler());
  EXPECT_EQ(send_control_request(upper, "hello"), "echo:hello");
}

}  // namespace
}  // namespace quillet::platform
