// Child processes for the assistant: its command-line program, the version
// query, the installer and the sign-in terminal.
//
// A child gets three pipes. `communicate` writes the whole input, closes
// standard input and reads both outputs at the same time, so a child that
// writes a lot to either one can never block against us. On Linux a child
// started with `start` is ended when the thread that started it ends, even by
// a kill of this whole process, so start and wait on one thread; on Windows
// its job object ends it with us. `kill` may be called
// from any thread while another thread is inside `communicate`; it ends the
// child together with everything the child started. Destroying a ChildProcess
// kills a child that is still running and always reaps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillet {

// The most kept of either output of a child: a program that floods its
// output is ended there, so it can never eat the machine's memory.
constexpr std::size_t kMaxProcessOutput = 4 * 1024 * 1024;

struct ProcessResult {
  bool finished = false;  // false: the time ran out before the child ended
  int exit_code = -1;     // when finished; a child ended by a signal gives minus the signal number
  std::string out;        // everything read so far, raw bytes
  std::string err;
  // An output passed kMaxProcessOutput: the child and everything it started
  // were ended, and the output holds its first kMaxProcessOutput bytes.
  bool overflowed = false;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual std::int64_t id() const = 0;
  // The first call writes `input` and closes standard input; every call goes on
  // collecting until the child has ended and closed both outputs, or until
  // `seconds` have passed. The result holds everything collected so far, so a
  // second call after a timeout and a kill drains what is left.
  virtual ProcessResult communicate(const std::string& input, double seconds) = 0;
  virtual bool running() = 0;
  // Harmless once the child has ended.
  virtual void kill() = 0;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // argv[0] is the program: a path, or a bare name looked up on PATH. The child
  // inherits this process's environment and working folder. Throws
  // std::runtime_error with the system's text when the program cannot start.
  virtual std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv) = 0;
  // Starts a program that lives on by itself (a terminal window); its end is
  // collected in the background. Throws like `start`.
  virtual void start_detached(const std::vector<std::string>& argv) = 0;
};

// The platform's implementation.
std::unique_ptr<ProcessRunner> make_process_runner();

}  // namespace quillet
