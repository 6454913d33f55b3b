// Hidden children in a job object of their own, so a kill reaches everything
// they started (the CLI runs tools and language servers of its own), with
// both outputs read by threads of their own so neither pipe can fill up.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/detached_thread.h"
#include "platform/process_runner.h"
#include "platform/tool_search.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet {

namespace {

using Clock = std::chrono::steady_clock;
using win32::KernelHandle;

[[noreturn]] void fail(const std::string& what, DWORD err) {
  throw std::runtime_error(what + ": " + win32::error_text(err));
}

std::wstring lower(std::wstring s) {
  if (!s.empty()) CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

bool ends_with_ci(const std::wstring& text, const wchar_t* tail) {
  std::wstring t = tail;
  return text.size() >= t.size() && lower(text.substr(text.size() - t.size())) == t;
}

// The quoting that CommandLineToArgvW and the C runtimes undo: quotes around
// an argument with blanks, a quote escaped with a backslash, and backslashes
// doubled only where they come before a quote.
void append_arg(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

// The command interpreter reads a batch file's arguments by rules of its own:
// it expands %NAME% even inside quotes, treats & | < > ^ ( ) specially outside
// them, and ends the command at a line break. Every argument with anything
// but plain characters is quoted, quotes are doubled, a % is cut off from what
// follows it by an empty substring of %cd%, and line breaks become blanks
// (they cannot be passed to a batch file at all).
void append_batch_arg(std::wstring& line, const std::wstring& arg) {
  bool quote = arg.empty() || arg.back() == L'\\';
  for (wchar_t c : arg) {
    bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                 std::wstring_view(L"#$*+-./:?@\\_").find(c) != std::wstring_view::npos || c > 0x7f;
    if (!plain) quote = true;
  }
  if (quote) line.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      line.push_back(c);
      continue;
    }
    if (c == L'"') {
      line.append(backslashes, L'\\');
      line.push_back(L'"');
    } else if (c == L'%') {
      line += L"%%cd:~,";
    } else if (c == L'\r' || c == L'\n') {
      c = L' ';
    }
    backslashes = 0;
    line.push_back(c);
  }
  if (quote) {
    line.append(backslashes, L'\\');
    line.push_back(L'"');
  }
}

std::wstring system_program(const wchar_t* file) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return file;
  return std::wstring(dir, n) + L"\\" + file;
}

struct CommandLine {
  std::wstring application;  // full path of the program CreateProcessW starts
  std::wstring line;
};

// A bare name is looked up as the command prompt would (current folder,
// PATH, PATHEXT). Batch files run inside the command interpreter and
// PowerShell scripts inside PowerShell, as Windows itself starts neither.
CommandLine command_line(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) throw std::runtime_error("no program to start");
  // A path to an existing file is taken as it is, whatever its extension.
  const bool has_folder = argv[0].find_first_of("\\/:") != std::string::npos;
  std::string found = has_folder && platform::is_runnable_file(argv[0]) ? argv[0] : platform::find_on_path(argv[0]);
  if (found.empty()) throw std::runtime_error(argv[0] + ": " + win32::error_text(ERROR_FILE_NOT_FOUND));
  const std::wstring program = win32::widen(found);
  CommandLine cmd;
  if (ends_with_ci(program, L".bat") || ends_with_ci(program, L".cmd")) {
    cmd.application = system_program(L"cmd.exe");
    // /s with the whole command in one more pair of quotes: the interpreter
    // drops exactly that outer pair and keeps the rest as written.
    cmd.line = L"cmd.exe /e:ON /v:OFF /d /s /c \"\"" + program + L"\"";
    for (std::size_t i = 1; i < argv.size(); ++i) {
      cmd.line.push_back(L' ');
      append_batch_arg(cmd.line, win32::widen(argv[i]));
    }
    cmd.line.push_back(L'"');
    return cmd;
  }
  std::vector<std::wstring> args;
  if (ends_with_ci(program, L".ps1")) {
    cmd.application = system_program(L"WindowsPowerShell\\v1.0\\powershell.exe");
    args = {L"powershell.exe", L"-NoProfile", L"-ExecutionPolicy", L"Bypass", L"-File", program};
  } else {
    cmd.application = program;
    args = {program};
  }
  for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(win32::widen(argv[i]));
  // The program's own name is read up to the next quote, without escapes; a
  // file name cannot hold a quote.
  cmd.line = L"\"" + args[0] + L"\"";
  for (std::size_t i = 1; i < args.size(); ++i) {
    cmd.line.push_back(L' ');
    append_arg(cmd.line, args[i]);
  }
  return cmd;
}

// What the reader and writer threads share with the child's owner. They hold
// it themselves, so a child given up on never leaves them with freed memory.
struct Streams {
  std::mutex mu;
  std::condition_variable changed;
  std::string out, err;
  bool out_done = false, err_done = false;
  bool overflowed = false;  // an output passed kMaxProcessOutput
};

void read_all(std::shared_ptr<Streams> s, KernelHandle pipe, bool is_err) {
  std::vector<char> buf(65536);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) || n == 0) break;
    std::lock_guard lock(s->mu);
    std::string& into = is_err ? s->err : s->out;
    if (into.size() + n > kMaxProcessOutput) {
      // A flood: keep the first part and read no more; the owner ends the tree.
      into.append(buf.data(), kMaxProcessOutput - into.size());
      s->overflowed = true;
      break;
    }
    into.append(buf.data(), n);
  }
  std::lock_guard lock(s->mu);
  (is_err ? s->err_done : s->out_done) = true;
  s->changed.notify_all();
}

void write_all(std::string input, KernelHandle pipe) {
  const char* p = input.data();
  std::size_t left = input.size();
  while (left > 0) {
    DWORD chunk = left > 0x100000u ? 0x100000u : static_cast<DWORD>(left);
    DWORD n = 0;
    // A child that closed its input drops the rest of the message.
    if (!WriteFile(pipe.get(), p, chunk, &n, nullptr)) break;
    p += n;
    left -= n;
  }
}  // closing the pipe here ends the child's input

class Win32Child : public ChildProcess {
 public:
  Win32Child(KernelHandle process, DWORD pid, KernelHandle job, KernelHandle in, KernelHandle out, KernelHandle err)
      : process_(std::move(process)), pid_(pid), job_(std::move(job)), in_(std::move(in)),
        streams_(std::make_shared<Streams>()) {
    start_reader(std::move(out), false);
    start_reader(std::move(err), true);
  }

  ~Win32Child() override {
    in_.reset();
    if (running()) {
      kill();
      WaitForSingleObject(process_.get(), 5000);
    } else if (job_) {
      // Ended by itself: what it left running lives on, as it would have
      // without us.
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
  }

  std::int64_t id() const override { return pid_; }

  ProcessResult communicate(const std::string& input, double seconds) override {
    if (!input_taken_) {
      input_taken_ = true;
      if (input.empty())
        in_.reset();
      else
        platform::run_detached(
            [input, pipe = std::make_shared<KernelHandle>(std::move(in_))]() mutable { write_all(input, std::move(*pipe)); });
    }
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
    {
      std::unique_lock lock(streams_->mu);
      if (!streams_->changed.wait_until(
              lock, deadline, [&] { return (streams_->out_done && streams_->err_done) || streams_->overflowed; }))
        return snapshot(lock, false);
      if (streams_->overflowed) {
        lock.unlock();
        kill();
        WaitForSingleObject(process_.get(), 5000);
        lock.lock();
        ProcessResult r = snapshot(lock, true);
        DWORD code = 0;
        r.exit_code = GetExitCodeProcess(process_.get(), &code) ? static_cast<int>(code) : -1;
        return r;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (WaitForSingleObject(process_.get(), static_cast<DWORD>(left > 0 ? left : 0)) != WAIT_OBJECT_0) {
      std::unique_lock lock(streams_->mu);
      return snapshot(lock, false);
    }
    DWORD code = 0;
    std::unique_lock lock(streams_->mu);
    ProcessResult r = snapshot(lock, true);
    r.exit_code = GetExitCodeProcess(process_.get(), &code) ? static_cast<int>(code) : -1;
    return r;
  }

  bool running() override { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

  void kill() override {
    // Harmless once everything has ended; the handles keep the ids ours.
    if (job_) TerminateJobObject(job_.get(), 1);
    TerminateProcess(process_.get(), 1);
  }

 private:
  void start_reader(KernelHandle pipe, bool is_err) {
    auto shared_pipe = std::make_shared<KernelHandle>(std::move(pipe));
    platform::run_detached([s = streams_, shared_pipe, is_err] { read_all(s, std::move(*shared_pipe), is_err); });
  }

  ProcessResult snapshot(std::unique_lock<std::mutex>&, bool finished) {
    ProcessResult r;
    r.finished = finished;
    r.out = streams_->out;
    r.err = streams_->err;
    r.overflowed = streams_->overflowed;
    return r;
  }

  KernelHandle process_;
  const DWORD pid_;
  KernelHandle job_;
  KernelHandle in_;
  std::shared_ptr<Streams> streams_;
  bool input_taken_ = false;
};

struct Pipe {
  KernelHandle read, write;
  Pipe() {
    HANDLE r = nullptr, w = nullptr;
    // Not inheritable: only the child's own ends are made so, for the child.
    if (!CreatePipe(&r, &w, nullptr, 0)) fail("cannot create a pipe", GetLastError());
    read.reset(r);
    write.reset(w);
  }
};

void make_inheritable(HANDLE h) {
  if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    fail("cannot prepare a pipe", GetLastError());
}

// Starting children one at a time keeps a child from inheriting another's
// pipe ends where the handle list below is not honoured, which would keep
// that other child's output open after it ended.
std::mutex& start_mutex() {
  static std::mutex mu;
  return mu;
}

class AttributeList {
 public:
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    buf_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
    if (!InitializeProcThreadAttributeList(list_, count, 0, &size)) fail("cannot start a program", GetLastError());
  }
  ~AttributeList() { DeleteProcThreadAttributeList(list_); }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return list_; }

 private:
  std::vector<unsigned char> buf_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

class Win32ProcessRunner : public ProcessRunner {
 public:
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv) override {
    CommandLine cmd = command_line(argv);
    Pipe in, out, err;

    KernelHandle job(CreateJobObjectW(nullptr, nullptr));
    if (job) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) job.reset();
    }

    HANDLE inherited[3] = {in.read.get(), out.write.get(), err.write.get()};
    AttributeList attributes(1);
    if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr))
      fail("cannot start " + argv[0], GetLastError());

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = in.read.get();
    si.StartupInfo.hStdOutput = out.write.get();
    si.StartupInfo.hStdError = err.write.get();
    si.lpAttributeList = attributes.get();

    PROCESS_INFORMATION pi{};
    {
      std::lock_guard lock(start_mutex());
      for (HANDLE h : inherited) make_inheritable(h);
      // Suspended until it is in the job, so nothing it starts can escape.
      BOOL ok = CreateProcessW(cmd.application.c_str(), cmd.line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                                   EXTENDED_STARTUPINFO_PRESENT,
                               nullptr, nullptr, &si.StartupInfo, &pi);
      DWORD error = GetLastError();
      // The child has its copies; ours would keep its outputs open forever.
      in.read.reset();
      out.write.reset();
      err.write.reset();
      if (!ok) fail(argv[0], error);
    }
    KernelHandle process(pi.hProcess), thread(pi.hThread);
    if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      DWORD error = GetLastError();
      TerminateProcess(process.get(), 1);
      fail("cannot start " + argv[0], error);
    }
    return std::make_unique<Win32Child>(std::move(process), pi.dwProcessId, std::move(job), std::move(in.write),
                                        std::move(out.read), std::move(err.read));
  }

  void start_detached(const std::vector<std::string>& argv) override {
    CommandLine cmd = command_line(argv);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // A console window of its own, which stays when we exit.
    if (!CreateProcessW(cmd.application.c_str(), cmd.line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi))
      fail(argv[0], GetLastError());
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> make_process_runner() { return std::make_unique<Win32ProcessRunner>(); }

}  // namespace quillet
