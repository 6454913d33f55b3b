#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs.h"

namespace quillet::platform {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(err));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string join_dir(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string parent_of(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

void write_all(const Fd& fd, std::string_view bytes, const std::string& path) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", path, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void write_new_file_synced(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) fail("cannot create", path, errno);
  write_all(fd, bytes, path);
  if (::fsync(fd.get()) != 0) fail("cannot sync", path, errno);
  if (::close(fd.release()) != 0) fail("cannot close", path, errno);
}

void replace_file_durably(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot rename " + from + " to", to, errno);
  // The rename lives in the folder's own data: without this a crash can bring
  // back the old file even though the call returned.
  Fd dir(::open(parent_of(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

void remove_file_quietly(const std::string& path) noexcept { ::unlink(path.c_str()); }

// ---- Moving the user's files ---------------------------------------------------

namespace {

std::string name_of(const std::string& path) {
  auto pos = path.find_last_of('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Hidden names beside the destination and the source of a move across volumes.
// Fixed per move so that a later start can find what a crash left behind.
std::string incoming_name(const std::string& to) { return join_dir(parent_of(to), ".quillet-incoming-" + name_of(to)); }
std::string outgoing_name(const std::string& from) {
  return join_dir(parent_of(from), ".quillet-outgoing-" + name_of(from));
}

void sync_dir(const std::string& dir) noexcept {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool is_dir_nofollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 0 on success, else the errno of the failure.
int rename_noreplace_errno(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // File systems without the no-replace flag (some network and FUSE mounts).
  // A hard link is created atomically or not at all, so for files it keeps
  // the no-replace promise; a crash between link and unlink leaves one file
  // under two names, which finish_interrupted_move resolves.
  if (!is_dir_nofollow(from)) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) != 0) {
        int e = errno;
        ::unlink(to.c_str());
        return e;
      }
      return 0;
    }
    err = errno;
    if (err == EEXIST || err == EXDEV || err == ENOENT) return err;
  }
  // Folders (and files where links are unsupported): check, then rename. A
  // plain rename never replaces a non-empty folder or turns a file into a
  // folder, so only an empty folder or a file appearing in this instant could
  // be replaced.
  if (path_occupied(to)) return EEXIST;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

void remove_tree_quietly(const std::string& path) noexcept {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(path), ec);
}

void copy_regular(const std::string& from, const std::string& to, const struct stat& st) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail("cannot open", from, errno);
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) fail("cannot create", to, errno);
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", from, errno);
    }
    if (n == 0) break;
    const char* p = buf.data();
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
      ssize_t w = ::write(out.get(), p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        fail("cannot write", to, errno);
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) fail("cannot set permissions of", to, errno);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) fail("cannot set times of", to, errno);
  if (::fsync(out.get()) != 0) fail("cannot sync", to, errno);
  if (::close(out.release()) != 0) fail("cannot close", to, errno);
}

// Copies a file, link or folder tree to `to`, which must not exist.
void copy_tree(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) fail("cannot read", from, errno);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (S_ISREG(st.st_mode)) {
    copy_regular(from, to, st);
  } else if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(from.c_str(), target.data(), target.size() - 1);
    if (n < 0) fail("cannot read link", from, errno);
    if (::symlink(std::string(target.data(), static_cast<std::size_t>(n)).c_str(), to.c_str()) != 0)
      fail("cannot create link", to, errno);
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
  } else if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) fail("cannot create folder", to, errno);
    DIR* dir = ::opendir(from.c_str());
    if (!dir) fail("cannot list", from, errno);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(dir);
    for (const auto& n : names) copy_tree(join_dir(from, n), join_dir(to, n));
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0) fail("cannot set permissions of", to, errno);
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) fail("cannot set times of", to, errno);
    sync_dir(to);
  } else {
    fail("cannot copy special file", from, ENOTSUP);
  }
}

}  // namespace

bool path_names_ignore_case() { return false; }

bool path_occupied(const std::string& path) noexcept {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void rename_no_replace(const std::string& from, const std::string& to) {
  if (int err = rename_noreplace_errno(from, to)) fail("cannot move " + from + " to", to, err);
  sync_dir(parent_of(to));
  sync_dir(parent_of(from));
}

void move_no_replace(const std::string& from, const std::string& to) {
  int err = rename_noreplace_errno(from, to);
  if (err == 0) {
    sync_dir(parent_of(to));
    sync_dir(parent_of(from));
    return;
  }
  if (err != EXDEV) fail("cannot move " + from + " to", to, err);

  if (!path_occupied(from)) fail("cannot move", from, ENOENT);
  if (path_occupied(to)) fail("cannot move " + from + " to", to, EEXIST);
  const std::string in = incoming_name(to), out = outgoing_name(from);
  // Whatever an earlier attempt at this very move left behind goes first.
  finish_interrupted_move(from, to);
  if (path_occupied(in) || path_occupied(out)) fail("cannot move " + from + " to", to, EEXIST);
  try {
    copy_tree(from, in);
  } catch (...) {
    remove_tree_quietly(in);
    throw;
  }
  sync_dir(parent_of(in));
  if (int e = rename_noreplace_errno(from, out)) {
    remove_tree_quietly(in);
    fail("cannot move", from, e);
  }
  sync_dir(parent_of(from));
  if (int e = rename_noreplace_errno(in, to)) {
    // Put the source back before dropping the copy, so a crash here still
    // finds the complete copy beside the set-aside source.
    if (rename_noreplace_errno(out, from) == 0) remove_tree_quietly(in);
    sync_dir(parent_of(from));
    fail("cannot move " + from + " to", to, e);
  }
  sync_dir(parent_of(to));
  remove_tree_quietly(out);
  sync_dir(parent_of(from));
}

void finish_interrupted_move(const std::string& from, const std::string& to) {
  const std::string in = incoming_name(to), out = outgoing_name(from);
  if (path_occupied(out)) {
    // The source was set aside, so the copy had been completed.
    if (path_occupied(in)) {
      if (!path_occupied(to) && rename_noreplace_errno(in, to) == 0) {
        remove_tree_quietly(out);
      } else if (!path_occupied(from) && rename_noreplace_errno(out, from) == 0) {
        remove_tree_quietly(in);
      }
    } else if (path_occupied(to)) {
      remove_tree_quietly(out);  // the copy already carries the final name
    } else if (!path_occupied(from)) {
      rename_noreplace_errno(out, from);
    }
  } else if (path_occupied(in) && path_occupied(from)) {
    remove_tree_quietly(in);  // an unfinished copy; the source is whole
  }
  struct stat a {}, b {};
  if (::lstat(from.c_str(), &a) == 0 && ::lstat(to.c_str(), &b) == 0 && !S_ISDIR(a.st_mode) &&
      a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    ::unlink(from.c_str());  // a link-then-unlink fallback stopped half way
  sync_dir(parent_of(from));
  sync_dir(parent_of(to));
}

void copy_file_no_replace(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) fail("cannot copy", from, errno);
  if (S_ISDIR(st.st_mode)) fail("cannot copy", from, EISDIR);
  if (path_occupied(to)) fail("cannot copy " + from + " to", to, EEXIST);
  const std::string in = incoming_name(to);
  if (path_occupied(in)) fail("cannot copy " + from + " to", in, EEXIST);
  try {
    copy_regular(from, in, st);
  } catch (...) {
    remove_file_quietly(in);
    throw;
  }
  if (int e = rename_noreplace_errno(in, to)) {
    remove_file_quietly(in);
    fail("cannot copy " + from + " to", to, e);
  }
  sync_dir(parent_of(to));
}

void append_durably(const std::string& path, std::string_view bytes) {
  bool existed = path_occupied(path);
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) fail("cannot open", path, errno);
  write_all(fd, bytes, path);
  if (::fdatasync(fd.get()) != 0) fail("cannot sync", path, errno);
  if (::close(fd.release()) != 0) fail("cannot close", path, errno);
  if (!existed) sync_dir(parent_of(path));
}

}  // namespace quillet::platform

namespace quillet::platform {

std::string resolve_folders(const std::string& path) noexcept {
  try {
    namespace stdfs = std::filesystem;
    std::error_code ec;
    stdfs::path abs = stdfs::absolute(stdfs::path(path), ec);
    if (ec) abs = stdfs::path(path);
    abs = abs.lexically_normal();
    if (abs.has_filename() == false && abs.has_parent_path() && abs != abs.root_path())
      abs = abs.parent_path();  // "a/b/" names the folder b
    if (abs == abs.root_path()) return abs.string();
    // The deepest folder above the entry that exists is resolved; whatever
    // lies below it does not exist, so it cannot be a link either.
    stdfs::path folder = abs.parent_path();
    stdfs::path rest;
    for (;;) {
      char* real = ::realpath(folder.c_str(), nullptr);
      if (real) {
        stdfs::path resolved(real);
        std::free(real);
        return (resolved / rest / abs.filename()).lexically_normal().string();
      }
      if (folder == folder.root_path() || !folder.has_parent_path()) break;
      rest = folder.filename() / rest;
      folder = folder.parent_path();
    }
    return abs.string();
  } catch (...) {
    return path;
  }
}

std::size_t max_name_length(const std::string& folder) noexcept {
  long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : 255;
}

std::size_t name_length(const std::string& utf8_name) noexcept { return utf8_name.size(); }

}  // namespace quillet::platform

namespace quillet::platform {

void write_private_file(const std::string& path, std::string_view bytes) {
  mode_t mode = 0600;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0600) != 0) mode = st.st_mode & 0600;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(std::random_device{}()));
  const std::string tmp = path + suffix;
  try {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) fail("cannot create", tmp, errno);
    // The mode asked for above is narrowed by the umask only; this makes it exact.
    if (::fchmod(fd.get(), mode) != 0) fail("cannot set permissions of", tmp, errno);
    write_all(fd, bytes, tmp);
    if (::fsync(fd.get()) != 0) fail("cannot sync", tmp, errno);
    if (::close(fd.release()) != 0) fail("cannot close", tmp, errno);
    replace_file_durably(tmp, path);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

void create_private_folders(const std::string& path) {
  std::string sofar;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    sofar = path.substr(0, next);
    pos = next + 1;
    if (sofar.empty()) continue;
    if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create folder", sofar, errno);
  }
}

}  // namespace quillet::platform
