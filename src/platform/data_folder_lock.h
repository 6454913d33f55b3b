// Ownership of a data folder: one process at a time moves the files its
// store holds, writes its fences.json and settings.json and settles its move
// journal. The lock is held for the owner's whole life and dies with it, so a
// crash or kill frees it and the next start settles what was left.
#pragma once

#include <memory>
#include <string>

namespace quillet::platform {

class DataFolderLock {
 public:
  virtual ~DataFolderLock() = default;
};

// Takes the lock of `data_dir` (which must exist) through the file
// "quillet.lock" inside it. Null when another process holds it, or another
// object of this process. Throws when the lock file cannot be opened at all.
std::unique_ptr<DataFolderLock> try_lock_data_folder(const std::string& data_dir);

}  // namespace quillet::platform
