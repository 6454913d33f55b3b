#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/fs.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, DWORD err) {
  throw std::runtime_error(what + " " + path + ": " + win32::error_text(err));
}

// Writes everything, forces it to the disk and closes, failing on any step.
void write_synced_and_close(win32::FileHandle& file, std::string_view bytes, const std::string& path) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // WriteFile takes a 32-bit count; large writes go in slices.
    DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file.get(), p, chunk, &written, nullptr)) fail("cannot write", path, GetLastError());
    p += written;
    left -= written;
  }
  if (!FlushFileBuffers(file.get())) fail("cannot sync", path, GetLastError());
  if (!CloseHandle(file.release())) fail("cannot close", path, GetLastError());
}

}  // namespace

void write_new_file_synced(const std::string& path, std::string_view bytes) {
  win32::FileHandle file(CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) fail("cannot create", path, GetLastError());
  write_synced_and_close(file, bytes, path);
}

void replace_file_durably(const std::string& from, const std::string& to) {
  const std::wstring wfrom = win32::widen(from), wto = win32::widen(to);
  // A file that someone is reading (a backup or virus scanner, an editor)
  // cannot be replaced until they let go, which is usually a moment; give
  // them a little time before reporting the failure.
  for (int attempt = 0;; ++attempt) {
    // WRITE_THROUGH makes the call return only once the rename is on the disk.
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
    DWORD err = GetLastError();
    bool held = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
    if (!held || attempt >= 20) fail("cannot rename " + from + " to", to, err);
    Sleep(25);
  }
}

void remove_file_quietly(const std::string& path) noexcept {
  try {
    DeleteFileW(win32::widen(path).c_str());
  } catch (const std::exception& e) {
    log_line("[fence] cannot remove " + path + ": " + e.what());
  } catch (...) {
    log_line("[fence] cannot remove " + path);
  }
}

// ---- Moving the user's files ---------------------------------------------------

namespace {

std::size_t last_separator(const std::string& path) { return path.find_last_of("/\\"); }

std::string parent_of(const std::string& path) {
  auto pos = last_separator(path);
  if (pos == std::string::npos) return ".";
  if (pos == 0) return path.substr(0, 1);
  return path.substr(0, pos);
}

std::string name_of(const std::string& path) {
  auto pos = last_separator(path);
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string join_dir(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + "\\" + name;
}

// Hidden names beside the destination and the source of a move across volumes.
// Fixed per move so that a later start can find what a crash left behind.
std::string incoming_name(const std::string& to) { return join_dir(parent_of(to), ".quillet-incoming-" + name_of(to)); }
std::string outgoing_name(const std::string& from) {
  return join_dir(parent_of(from), ".quillet-outgoing-" + name_of(from));
}

DWORD attributes_of(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

// A move with no replacing: MoveFileExW without MOVEFILE_REPLACE_EXISTING
// refuses an existing destination, and without MOVEFILE_COPY_ALLOWED it never
// turns into a hidden copy-and-delete across volumes. 0 or the system's code.
DWORD move_errno(const std::string& from, const std::string& to) {
  if (MoveFileExW(win32::widen(from).c_str(), win32::widen(to).c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  DWORD err = GetLastError();
  return err ? err : ERROR_GEN_FAILURE;
}

void make_writable(const std::wstring& path, DWORD attrs) {
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
}

// Deletes a file or a folder tree. A link or junction inside is removed itself,
// never followed: what it points at belongs to someone else.
void remove_tree_w(const std::wstring& path) noexcept {
  DWORD attrs = attributes_of(path);
  if (attrs == INVALID_FILE_ATTRIBUTES) return;
  make_writable(path, attrs);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring n = data.cFileName;
        if (n != L"." && n != L"..") remove_tree_w(path + L"\\" + n);
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
  }
  RemoveDirectoryW(path.c_str());
}

void remove_tree_quietly(const std::string& path) noexcept {
  try {
    remove_tree_w(win32::widen(path));
  } catch (const std::exception& e) {
    log_line("[fence] cannot remove " + path + ": " + e.what());
  } catch (...) {
    log_line("[fence] cannot remove " + path);
  }
}

void hide(const std::wstring& path) {
  DWORD attrs = attributes_of(path);
  if (attrs != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(path.c_str(), attrs | FILE_ATTRIBUTE_HIDDEN);
}

// Data reaches the disk before the copy takes its final name, as with a
// new file; a read-only copy is left as the system wrote it.
void flush_file(const std::wstring& path) noexcept {
  win32::FileHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (f) FlushFileBuffers(f.get());
}

void copy_one_file(const std::wstring& from, const std::wstring& to, const std::string& from_u8,
                   const std::string& to_u8) {
  // CopyFileExW brings the attributes and times along; a file link is copied
  // as a link, not as what it points at.
  if (!CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr,
                   COPY_FILE_FAIL_IF_EXISTS | COPY_FILE_COPY_SYMLINK)) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) fail("cannot create", to_u8, err);
    fail("cannot copy " + from_u8 + " to", to_u8, err);
  }
  flush_file(to);
}

void copy_folder_times(const std::wstring& from, const std::wstring& to) {
  win32::FileHandle src(CreateFileW(from.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  win32::FileHandle dst(CreateFileW(to.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILETIME created, accessed, written;
  if (src && dst && GetFileTime(src.get(), &created, &accessed, &written))
    SetFileTime(dst.get(), &created, &accessed, &written);
}

// Copies a file or a folder tree to `to`, which must not exist. The root is
// hidden while it is being built.
void copy_tree(const std::wstring& from, const std::wstring& to, bool hide_root) {
  const std::string from_u8 = win32::narrow(from), to_u8 = win32::narrow(to);
  DWORD attrs = attributes_of(from);
  if (attrs == INVALID_FILE_ATTRIBUTES) fail("cannot read", from_u8, GetLastError());
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    copy_one_file(from, to, from_u8, to_u8);
    if (hide_root) hide(to);
    return;
  }
  // Recreating a folder link needs rights a user rarely has; refusing keeps
  // the source whole where it is.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) fail("cannot copy the folder link", from_u8, ERROR_NOT_SUPPORTED);
  if (!CreateDirectoryExW(from.c_str(), to.c_str(), nullptr)) fail("cannot create folder", to_u8, GetLastError());
  if (hide_root) hide(to);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) fail("cannot list", from_u8, err);
  } else {
    std::vector<std::wstring> names;
    do {
      std::wstring n = data.cFileName;
      if (n != L"." && n != L"..") names.push_back(n);
    } while (FindNextFileW(find, &data));
    DWORD err = GetLastError();
    FindClose(find);
    if (err != ERROR_NO_MORE_FILES) fail("cannot list", from_u8, err);
    for (const auto& n : names) copy_tree(from + L"\\" + n, to + L"\\" + n, false);
  }
  copy_folder_times(from, to);
}

// The staged copy gets the source's own attributes before it takes the final
// name, so the item arrives exactly as it left.
void give_attributes(const std::string& staged, DWORD want) {
  std::wstring w = win32::widen(staged);
  DWORD have = attributes_of(w);
  if (have == INVALID_FILE_ATTRIBUTES) return;
  if (want == INVALID_FILE_ATTRIBUTES) want = have & ~FILE_ATTRIBUTE_HIDDEN;
  const DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  SetFileAttributesW(w.c_str(), (have & ~settable) | (want & settable));
}

}  // namespace

bool path_names_ignore_case() { return true; }

bool path_occupied(const std::string& path) noexcept {
  try {
    if (attributes_of(win32::widen(path)) != INVALID_FILE_ATTRIBUTES) return true;
    // A file the system keeps open exclusively (a page file) still occupies its name.
    return GetLastError() == ERROR_SHARING_VIOLATION;
  } catch (...) {
    return true;
  }
}

void rename_no_replace(const std::string& from, const std::string& to) {
  if (DWORD err = move_errno(from, to)) fail("cannot move " + from + " to", to, err);
}

void move_no_replace(const std::string& from, const std::string& to) {
  DWORD err = move_errno(from, to);
  if (err == 0) return;
  if (err != ERROR_NOT_SAME_DEVICE) fail("cannot move " + from + " to", to, err);

  if (!path_occupied(from)) fail("cannot move", from, ERROR_FILE_NOT_FOUND);
  if (path_occupied(to)) fail("cannot move " + from + " to", to, ERROR_ALREADY_EXISTS);
  const std::string in = incoming_name(to), out = outgoing_name(from);
  // Whatever an earlier attempt at this very move left behind goes first.
  finish_interrupted_move(from, to);
  if (path_occupied(in) || path_occupied(out)) fail("cannot move " + from + " to", to, ERROR_ALREADY_EXISTS);
  // Read now: once set aside under its staging name, some systems (Wine)
  // report the source hidden for the leading dot alone.
  const DWORD source_attributes = attributes_of(win32::widen(from));
  try {
    copy_tree(win32::widen(from), win32::widen(in), true);
  } catch (...) {
    remove_tree_quietly(in);
    throw;
  }
  if (DWORD e = move_errno(from, out)) {
    remove_tree_quietly(in);
    fail("cannot move", from, e);
  }
  give_attributes(in, source_attributes);
  if (DWORD e = move_errno(in, to)) {
    // Put the source back before dropping the copy, so a crash here still
    // finds the complete copy beside the set-aside source.
    if (move_errno(out, from) == 0) remove_tree_quietly(in);
    fail("cannot move " + from + " to", to, e);
  }
  remove_tree_quietly(out);
}

void finish_interrupted_move(const std::string& from, const std::string& to) {
  const std::string in = incoming_name(to), out = outgoing_name(from);
  if (path_occupied(out)) {
    // The source was set aside, so the copy had been completed.
    if (path_occupied(in)) {
      // The set-aside source's attributes, but whether it was hidden cannot
      // be told from a staging name: the item comes back shown.
      DWORD attrs = attributes_of(win32::widen(out));
      give_attributes(in, attrs == INVALID_FILE_ATTRIBUTES ? attrs : attrs & ~FILE_ATTRIBUTE_HIDDEN);
      if (!path_occupied(to) && move_errno(in, to) == 0) {
        remove_tree_quietly(out);
      } else if (!path_occupied(from) && move_errno(out, from) == 0) {
        remove_tree_quietly(in);
      }
    } else if (path_occupied(to)) {
      remove_tree_quietly(out);  // the copy already carries the final name
    } else if (!path_occupied(from)) {
      move_errno(out, from);
    }
  } else if (path_occupied(in) && path_occupied(from)) {
    remove_tree_quietly(in);  // an unfinished copy; the source is whole
  }
}

void copy_file_no_replace(const std::string& from, const std::string& to) {
  const std::wstring wfrom = win32::widen(from);
  DWORD attrs = attributes_of(wfrom);
  if (attrs == INVALID_FILE_ATTRIBUTES) fail("cannot copy", from, GetLastError());
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) throw std::runtime_error("cannot copy " + from + ": it is a folder");
  if (path_occupied(to)) fail("cannot copy " + from + " to", to, ERROR_FILE_EXISTS);
  const std::string in = incoming_name(to);
  if (path_occupied(in)) fail("cannot copy " + from + " to", in, ERROR_FILE_EXISTS);
  try {
    copy_tree(wfrom, win32::widen(in), true);
  } catch (...) {
    remove_tree_quietly(in);
    throw;
  }
  give_attributes(in, attrs);
  if (DWORD e = move_errno(in, to)) {
    remove_tree_quietly(in);
    fail("cannot copy " + from + " to", to, e);
  }
}

void append_durably(const std::string& path, std::string_view bytes) {
  // FILE_APPEND_DATA alone: every write lands at the end. Other threads append
  // to the same journal at once, and it may be replaced while open, as POSIX
  // allows. Not every file system makes two handles' appends atomic (Wine's
  // does not), so this process's appends also take turns.
  static std::mutex appending;
  std::lock_guard turn(appending);
  win32::FileHandle file(CreateFileW(win32::widen(path).c_str(), FILE_APPEND_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) fail("cannot open", path, GetLastError());
  write_synced_and_close(file, bytes, path);
}

}  // namespace quillet::platform

// ---- Comparing places and fitting names ----------------------------------------

namespace quillet::platform {

namespace {

namespace stdfs = std::filesystem;

// "\\?\C:\x" is "C:\x" and "\\?\UNC\server\share" is "\\server\share": the
// program stores and compares the plain spelling.
std::wstring without_verbatim_prefix(const std::wstring& p) {
  if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + p.substr(8);
  if (p.rfind(L"\\\\?\\", 0) == 0) return p.substr(4);
  return p;
}

// Past MAX_PATH a path opens only in its verbatim spelling, which is safe here
// because the path is already absolute and free of "." and "..".
std::wstring openable(const std::wstring& abs) {
  if (abs.size() < MAX_PATH || abs.rfind(L"\\\\?\\", 0) == 0) return abs;
  if (abs.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + abs.substr(2);
  return L"\\\\?\\" + abs;
}

// Where the system says an existing folder really is: opening it follows
// every junction and symbolic link on the way, and the handle knows its final
// name. Nothing when it cannot be opened or named (it may not exist).
std::optional<std::wstring> final_folder(const stdfs::path& folder) {
  win32::FileHandle h(CreateFileW(openable(folder.native()).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return std::nullopt;
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;  // e.g. a volume without a drive letter
    if (n < buf.size()) {
      buf.resize(n);
      return without_verbatim_prefix(buf);
    }
    buf.resize(n);  // too small: n is the size needed, NUL included
  }
}

// Forward slashes and an upper-case drive letter, so that "c:\x" and "C:/x"
// come out as one string.
std::string stored_form(const std::wstring& p) {
  std::string out = win32::narrow(p);
  for (char& c : out)
    if (c == '\\') c = '/';
  if (out.size() >= 2 && out[1] == ':' && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string with_forward_slashes(std::string p) {
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

}  // namespace

std::string resolve_folders(const std::string& path) noexcept {
  try {
    std::error_code ec;
    stdfs::path abs = stdfs::absolute(stdfs::path(win32::widen(path)), ec);
    if (ec) abs = stdfs::path(win32::widen(path));
    abs = abs.lexically_normal();
    if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();  // "a\b\" names the folder b
    if (!abs.has_relative_path()) return stored_form(abs.native());
    // Resolve the deepest folder above the entry that opens; what lies below
    // it does not exist, so it cannot be a link either and stays as written.
    stdfs::path folder = abs.parent_path();
    stdfs::path rest;
    for (;;) {
      if (auto real = final_folder(folder)) {
        stdfs::path resolved = stdfs::path(*real) / rest / abs.filename();
        return stored_form(resolved.lexically_normal().native());
      }
      if (!folder.has_relative_path()) break;
      rest = folder.filename() / rest;
      folder = folder.parent_path();
    }
    return stored_form(abs.native());
  } catch (...) {
    try {
      return with_forward_slashes(path);
    } catch (...) {
      return {};
    }
  }
}

std::size_t max_name_length(const std::string& folder) noexcept {
  constexpr std::size_t kUsual = 255;  // NTFS, FAT32's long names, exFAT, ReFS
  try {
    std::wstring w = folder.empty() ? std::wstring(L".") : win32::widen(folder);
    for (auto& c : w)
      if (c == L'/') c = L'\\';
    // The volume is found from the path's spelling alone, so a folder that
    // does not exist yet still gets its volume's answer.
    std::wstring root(std::max<std::size_t>(w.size() + 2, MAX_PATH), L'\0');
    if (!GetVolumePathNameW(w.c_str(), root.data(), static_cast<DWORD>(root.size()))) return kUsual;
    DWORD longest = 0;
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &longest, nullptr, nullptr, 0) || longest == 0)
      longest = kUsual;
    // The program's moves use the plain spelling of paths, which Windows
    // limits to MAX_PATH - 1 characters in all: a name must also fit what is
    // left of that after its folder and a separator.
    std::size_t folder_units = w.size() + (w.empty() || w.back() == L'\\' ? 0 : 1);
    std::size_t room = folder_units < MAX_PATH - 1 ? MAX_PATH - 1 - folder_units : 1;
    return std::min<std::size_t>(longest, std::max<std::size_t>(room, 1));
  } catch (...) {
    return kUsual;
  }
}

std::size_t name_length(const std::string& utf8_name) noexcept {
  if (utf8_name.empty()) return 0;
  // The same conversion widen() makes before the name reaches the system, so
  // a malformed byte counts as the one replacement character it becomes.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8_name.data(), static_cast<int>(utf8_name.size()), nullptr, 0);
  return n > 0 ? static_cast<std::size_t>(n) : utf8_name.size();
}

}  // namespace quillet::platform

// ---- Files that hold a secret -----------------------------------------------------

namespace quillet::platform {

void write_private_file(const std::string& path, std::string_view bytes) {
  // The new file takes its folder's inherited permissions: in the user's
  // profile and in Quillet's data folder those admit the user alone.
  wchar_t suffix[24];
  swprintf(suffix, 24, L".%08x.tmp", static_cast<unsigned>(GetTickCount64() ^ GetCurrentThreadId()));
  const std::string tmp = path + win32::narrow(suffix);
  try {
    write_new_file_synced(tmp, bytes);
    replace_file_durably(tmp, path);
  } catch (...) {
    remove_file_quietly(tmp);
    throw;
  }
}

void create_private_folders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(win32::widen(path)), ec);
  if (ec) throw std::runtime_error("cannot create folder " + path + ": " + ec.message());
}

}  // namespace quillet::platform
