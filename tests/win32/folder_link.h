// Folder links in Windows tests: a junction on Windows; under Wine, which
// makes no link through Win32 at all (FSCTL_SET_REPARSE_POINT is not
// supported; CreateSymbolicLinkW and mklink report success and make nothing),
// a Linux symbolic link in its drive, which Wine shows as a folder link.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet::testing::win32_links {

inline bool running_under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Polls for up to five seconds.
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) Sleep(10);
  return done();
}

inline std::wstring native(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).make_preferred().wstring();
}

// Wine's own export: the Linux path of a Windows one, on the process heap.
inline std::string linux_path(const std::wstring& windows_path) {
  using UnixNameFn = char*(CDECL*)(const wchar_t*);
  auto fn = reinterpret_cast<UnixNameFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* p = fn ? fn(windows_path.c_str()) : nullptr;
  if (!p) return {};
  std::string out(p);
  HeapFree(GetProcessHeap(), 0, p);
  return out;
}

// Wine starts a Linux program for CreateProcessW but does not wait for it:
// `done` tells when it has had its effect.
inline bool run_linux_program(const wchar_t* program, const std::string& command_line, const std::function<bool()>& done) {
  std::wstring cmd = quillet::win32::widen(command_line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  return eventually(done);
}

// The mount-point form of the system's reparse data: tag, data length, a
// reserved word, then offsets and lengths of the two names that follow.
inline std::vector<char> mount_point_data(const std::wstring& target) {
  const std::wstring substitute = L"\\??\\" + target;
  std::vector<char> data(8);
  auto put16 = [&](std::size_t v) {
    const WORD w = static_cast<WORD>(v);
    data.insert(data.end(), reinterpret_cast<const char*>(&w), reinterpret_cast<const char*>(&w) + 2);
  };
  auto put_name = [&](const std::wstring& s) {
    const char* p = reinterpret_cast<const char*>(s.c_str());
    data.insert(data.end(), p, p + (s.size() + 1) * sizeof(wchar_t));
  };
  put16(0);
  put16(substitute.size() * sizeof(wchar_t));
  put16((substitute.size() + 1) * sizeof(wchar_t));
  put16(target.size() * sizeof(wchar_t));
  put_name(substitute);
  put_name(target);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  const WORD length = static_cast<WORD>(data.size() - 8);
  std::memcpy(data.data(), &tag, 4);
  std::memcpy(data.data() + 4, &length, 2);
  return data;
}

// A folder link at `link` to the folder `target`, removed again at the end.
// Windows makes it a junction. Wine 8 makes no link through Win32 at all
// (FSCTL_SET_REPARSE_POINT is not supported; CreateSymbolicLinkW and mklink
// report success and make nothing), but it shows a Linux symbolic link in its
// drive as a folder link, and it runs Linux programs, so `ln -s` makes one.
class FolderLink {
 public:
  FolderLink(const std::string& link, const std::string& target) : link_(native(link)) {
    if (make_junction(native(target))) {
      kind_ = Kind::junction;
    } else if (running_under_wine()) {
      const std::string from = linux_path(native(target)), at = linux_path(link_);
      if (!from.empty() && !at.empty() &&
          run_linux_program(L"Z:\\bin\\ln", "ln -s -- \"" + from + "\" \"" + at + "\"", [&] { return exists(); }))
        kind_ = Kind::linux_link;
      linux_link_ = at;
    }
  }
  ~FolderLink() {
    if (kind_ == Kind::junction) RemoveDirectoryW(link_.c_str());  // the junction, not its target
    // Wine cannot remove a Linux link through Win32 either.
    if (kind_ == Kind::linux_link)
      run_linux_program(L"Z:\\bin\\rm", "rm -f -- \"" + linux_link_ + "\"", [&] { return !exists(); });
  }
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;

  bool made() const { return kind_ != Kind::none; }

 private:
  enum class Kind { none, junction, linux_link };

  bool exists() const {
    DWORD attrs = GetFileAttributesW(link_.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
  }

  bool make_junction(const std::wstring& target) {
    if (!CreateDirectoryW(link_.c_str(), nullptr)) return false;
    quillet::win32::FileHandle h(CreateFileW(link_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    std::vector<char> data = mount_point_data(target);
    DWORD returned = 0;
    if (h && DeviceIoControl(h.get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr,
                             0, &returned, nullptr))
      return true;
    h.reset();
    RemoveDirectoryW(link_.c_str());
    return false;
  }

  std::wstring link_;
  std::string linux_link_;
  Kind kind_ = Kind::none;
};

}  // namespace quillet::testing::win32_links
