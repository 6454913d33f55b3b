#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/control_channel.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

namespace {

using win32::FileHandle;
using win32::KernelHandle;

// How long a connection may take to deliver its request line, and how long a
// client may leave its answer unread: one that connects and says nothing, or
// never reads, must not hold a thread (and the server's end) for ever.
constexpr DWORD kClientWaitMs = 10000;
constexpr DWORD kPipeBuffer = 64 * 1024;
// A client finding every instance taken (the server keeps one waiting and
// makes the next as each client arrives) waits this long for one to free.
constexpr auto kBusyWait = std::chrono::seconds(5);

std::runtime_error failure(const std::string& what, DWORD err) {
  return std::runtime_error(what + ": " + win32::error_text(err));
}

// A DACL with one entry, full access for the user this process runs as: no
// other account, not even an administrator's or the system's, can open the
// pipe. Points into itself, so it stays where it was made.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
      throw failure("cannot read this process's user", GetLastError());
    KernelHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    user_.resize(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size))
      throw failure("cannot read this process's user", GetLastError());
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize(acl_size);
    ACL* acl = reinterpret_cast<ACL*>(acl_.data());
    // FILE_ALL_ACCESS includes making further instances of the pipe, which
    // the server does after every connection.
    if (!InitializeAcl(acl, acl_size, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE))
      throw failure("cannot describe who may use the control pipe", GetLastError());
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  }
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> user_;  // TOKEN_USER, which holds the SID
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// One overlapped read or write on the server's end, waited for up to
// `wait_ms` and cancelled after that. The bytes moved, or none when it failed,
// timed out or the client went away.
std::optional<DWORD> transfer(HANDLE pipe, HANDLE event, bool write, void* data, DWORD size, DWORD wait_ms) {
  OVERLAPPED ov{};
  ov.hEvent = event;
  BOOL started = write ? WriteFile(pipe, data, size, nullptr, &ov) : ReadFile(pipe, data, size, nullptr, &ov);
  if (!started && GetLastError() != ERROR_IO_PENDING) return std::nullopt;
  if (WaitForSingleObject(event, wait_ms) != WAIT_OBJECT_0) CancelIoEx(pipe, &ov);
  // Waits for a cancel to land as well: `ov` and the buffer must outlive the
  // operation.
  DWORD moved = 0;
  if (!GetOverlappedResult(pipe, &ov, &moved, TRUE)) return std::nullopt;
  return moved;
}

// The request line, without its newline; none when it is longer than the
// limit, or the client went away or took too long before ending it.
std::optional<std::string> read_request(HANDLE pipe, HANDLE event) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientWaitMs);
  std::string line;
  std::vector<char> buf(kPipeBuffer);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    auto n = transfer(pipe, event, false, buf.data(), static_cast<DWORD>(buf.size()), static_cast<DWORD>(left));
    if (!n) return std::nullopt;
    const std::size_t before = line.size();
    line.append(buf.data(), *n);
    if (auto nl = line.find('\n', before); nl != std::string::npos) {
      if (nl > kMaxControlRequest) return std::nullopt;
      return line.substr(0, nl);
    }
    if (line.size() > kMaxControlRequest) return std::nullopt;
  }
}

bool write_answer(HANDLE pipe, HANDLE event, std::string& answer) {
  std::size_t done = 0;
  while (done < answer.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(answer.size() - done, kPipeBuffer));
    auto n = transfer(pipe, event, true, answer.data() + done, chunk, kClientWaitMs);
    if (!n || *n == 0) return false;
    done += *n;
  }
  return true;
}

VOID CALLBACK cancel_flush(PVOID thread, BOOLEAN) { CancelSynchronousIo(static_cast<HANDLE>(thread)); }

// FlushFileBuffers returns once the client has read the whole answer, and
// waits without limit for one that never reads; a timer cancels that wait.
bool flush_answer(HANDLE pipe) {
  HANDLE self = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, THREAD_TERMINATE, FALSE, 0))
    return false;
  KernelHandle thread(self);
  HANDLE timer = nullptr;
  if (!CreateTimerQueueTimer(&timer, nullptr, cancel_flush, self, kClientWaitMs, 0, WT_EXECUTEONLYONCE)) return false;
  const bool flushed = FlushFileBuffers(pipe) != 0;
  // Waits for a callback that is running: it must not cancel what this thread
  // does next.
  DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
  return flushed;
}

class PipeControlServer : public ControlServer {
 public:
  PipeControlServer(std::wstring name, ControlHandler handle)
      : name_(std::move(name)),
        handle_(std::move(handle)),
        stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        connect_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!stop_event_ || !connect_event_) throw failure("cannot make an event", GetLastError());
    // The first instance is made here so that a failure reaches the caller;
    // as the first, it also fails when anyone else already has the name.
    listening_ = make_instance(true);
    if (!listening_) throw failure("cannot listen at " + win32::narrow(name_), GetLastError());
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~PipeControlServer() override {
    stop();
    std::list<Connection> running;
    {
      std::lock_guard lock(mu_);
      running.swap(connections_);
    }
    for (auto& c : running) c.thread.join();
  }

  void stop() override {
    std::lock_guard lock(stop_mu_);
    if (!acceptor_.joinable()) return;
    SetEvent(stop_event_.get());
    acceptor_.join();
  }

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  FileHandle make_instance(bool first) {
    // Overlapped, so that waiting for a client can end at stop() and a
    // client's silence can end after a while.
    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return FileHandle(CreateNamedPipeW(
        name_.c_str(), open_mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 2000, security_.attributes()));
  }

  bool stopping() const { return WaitForSingleObject(stop_event_.get(), 0) == WAIT_OBJECT_0; }

  // A client connected to `pipe`, or false when it did not (stop() or a
  // failure).
  bool wait_for_client(HANDLE pipe) {
    OVERLAPPED ov{};
    ov.hEvent = connect_event_.get();
    ResetEvent(ov.hEvent);
    if (ConnectNamedPipe(pipe, &ov)) return true;
    DWORD err = GetLastError();
    // ERROR_NO_DATA: a client came and went before this call; what it left
    // unfinished is served like any cut-off request.
    if (err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA) return true;
    if (err != ERROR_IO_PENDING) return false;
    HANDLE waits[] = {stop_event_.get(), ov.hEvent};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) CancelIoEx(pipe, &ov);
    DWORD unused = 0;
    return GetOverlappedResult(pipe, &ov, &unused, TRUE) != 0;
  }

  void accept_loop() noexcept {
    FileHandle pipe = std::move(listening_);
    while (!stopping()) {
      if (!pipe) {
        pipe = make_instance(false);
        if (!pipe) {
          // Out of some resource for the moment: try again in a while.
          WaitForSingleObject(stop_event_.get(), 1000);
          continue;
        }
      }
      const bool connected = wait_for_client(pipe.get());
      if (stopping()) return;
      // The next instance is made before this one can close: with no instance
      // left the name is gone, and a client arriving then would take it that
      // nobody serves the folder.
      FileHandle next = make_instance(false);
      if (connected) start_connection(std::move(pipe));
      pipe = std::move(next);
    }
  }

  void start_connection(FileHandle pipe) noexcept {
    std::lock_guard lock(mu_);
    // Threads of answered requests are joined here, so a long session of
    // scripted calls does not pile them up.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (*it->done) {
        it->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    try {
      // The list entry first: once the thread runs, nothing may throw before
      // it is kept for joining.
      connections_.emplace_back();
      Connection& c = connections_.back();
      c.done = std::make_shared<std::atomic<bool>>(false);
      c.thread = std::thread([this, done = c.done, p = std::move(pipe)]() mutable {
        serve(p);
        p.reset();
        *done = true;
      });
    } catch (const std::exception& e) {
      // No thread for it: the client finds its pipe closed and hears nothing.
      log_line(std::string("[control] no thread to answer a request: ") + e.what());
      if (!connections_.empty() && !connections_.back().thread.joinable()) connections_.pop_back();
    } catch (...) {
      log_line("[control] no thread to answer a request");
      if (!connections_.empty() && !connections_.back().thread.joinable()) connections_.pop_back();
    }
  }

  void serve(FileHandle& pipe) noexcept {
    try {
      KernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!event) return;
      std::optional<std::string> request = read_request(pipe.get(), event.get());
      std::string answer = handle_(request);
      if (answer.empty() || answer.back() != '\n') answer += '\n';
      if (!write_answer(pipe.get(), event.get(), answer)) return;
      // Disconnecting drops what the client has not read yet; when the flush
      // did not see it read, closing alone leaves the answer in the pipe.
      if (flush_answer(pipe.get())) DisconnectNamedPipe(pipe.get());
    } catch (...) {
      log_caught("[control] a request failed");
    }
  }

  const std::wstring name_;
  ControlHandler handle_;
  OwnerOnlySecurity security_;
  KernelHandle stop_event_;
  KernelHandle connect_event_;  // the acceptor's alone
  FileHandle listening_;        // the first instance, until the acceptor takes it
  std::mutex stop_mu_;
  std::thread acceptor_;
  std::mutex mu_;
  std::list<Connection> connections_;
};

}  // namespace

std::string control_endpoint(const std::string& data_dir) {
  return "\\\\.\\pipe\\quillet-" + control_channel_id(data_dir);
}

std::unique_ptr<ControlServer> serve_control_channel(const std::string& data_dir, ControlHandler handle) {
  // Unlike a socket file, a pipe goes with the last handle to it, so a crashed
  // owner leaves nothing behind to replace.
  return std::make_unique<PipeControlServer>(win32::widen(control_endpoint(data_dir)), std::move(handle));
}

std::optional<std::string> send_control_request(const std::string& data_dir, const std::string& request) {
  const std::wstring name = win32::widen(control_endpoint(data_dir));
  const auto until = std::chrono::steady_clock::now() + kBusyWait;
  FileHandle pipe;
  for (;;) {
    // Identification only: whoever answers at this name may learn who asks,
    // but cannot act as this user.
    pipe.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) break;
    if (GetLastError() != ERROR_PIPE_BUSY) return std::nullopt;  // nobody serves this folder
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    if (!WaitNamedPipeW(name.c_str(), static_cast<DWORD>(left)) && GetLastError() == ERROR_FILE_NOT_FOUND)
      return std::nullopt;
  }
  // The owner may bring its window to the front for this start, which the
  // system otherwise allows only to the program the user last used: this one.
  ULONG server = 0;
  AllowSetForegroundWindow(GetNamedPipeServerProcessId(pipe.get(), &server) ? server : ASFW_ANY);

  std::string line = request;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::size_t sent = 0;
  while (sent < line.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(line.size() - sent, kPipeBuffer));
    DWORD n = 0;
    // A server that stopped reading (too long a request) may still have
    // answered; what it said is read below.
    if (!WriteFile(pipe.get(), line.data() + sent, chunk, &n, nullptr) || n == 0) break;
    sent += n;
  }
  std::string answer;
  std::vector<char> buf(kPipeBuffer);
  DWORD n = 0;
  // Ends with ERROR_BROKEN_PIPE once the server has closed its end.
  while (ReadFile(pipe.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) answer.append(buf.data(), n);
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (answer.empty()) return std::nullopt;
  return answer;
}

}  // namespace quillet::platform
