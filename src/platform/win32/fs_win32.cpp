#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/fs.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, DWORD err) {
  throw std::runtime_error(what + " " + path + ": " + win32::error_text(err));
}

}  // namespace

void write_new_file_synced(const std::string& path, std::string_view bytes) {
  win32::FileHandle file(CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) fail("cannot create", path, GetLastError());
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

void replace_file_durably(const std::string& from, const std::string& to) {
  // WRITE_THROUGH makes the call return only once the rename is on the disk.
  if (!MoveFileExW(win32::widen(from).c_str(), win32::widen(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail("cannot rename " + from + " to", to, GetLastError());
}

void remove_file_quietly(const std::string& path) noexcept {
  try {
    DeleteFileW(win32::widen(path).c_str());
  } catch (...) {
  }
}

}  // namespace quillet::platform
