#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/data_folder_lock.h"

namespace quillet::platform {

namespace {

// flock belongs to the open file: it goes with the last descriptor, so with
// the process however it ends, and a second open in this process is refused
// like another process would be.
class FlockLock : public DataFolderLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }
  FlockLock(const FlockLock&) = delete;
  FlockLock& operator=(const FlockLock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<DataFolderLock> try_lock_data_folder(const std::string& data_dir) {
  std::string path = data_dir + "/quillet.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return nullptr;
    throw std::runtime_error("cannot lock " + path + ": " + std::strerror(err));
  }
  return std::make_unique<FlockLock>(fd);
}

}  // namespace quillet::platform
