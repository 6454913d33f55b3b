#include <windows.h>

#include <stdexcept>

#include "platform/data_folder_lock.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

namespace {

// An open without sharing is the lock: the system refuses every other open of
// the file, from this process as from any other, until the handle closes,
// and it closes with the process however that ends.
class ExclusiveFileLock : public DataFolderLock {
 public:
  explicit ExclusiveFileLock(win32::FileHandle file) : file_(std::move(file)) {}

 private:
  win32::FileHandle file_;
};

}  // namespace

std::unique_ptr<DataFolderLock> try_lock_data_folder(const std::string& data_dir) {
  const std::string path = data_dir + "/quillet.lock";
  // Not inheritable: a program started from here (the assistant's CLI) must
  // not keep the folder locked after this process ends.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  win32::FileHandle file(CreateFileW(win32::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, &sa, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) return std::make_unique<ExclusiveFileLock>(std::move(file));
  const DWORD err = GetLastError();
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return nullptr;
  throw std::runtime_error("cannot open " + path + ": " + win32::error_text(err));
}

}  // namespace quillet::platform
