// Opening items through the Windows shell: ShellExecuteExW for the default
// action, Explorer's /select switch for showing an item in its folder.
#include "platform/win32/shell_launcher_win32.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cctype>
#include <memory>

#include "platform/shell_launcher.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet::win32 {

namespace {

// Shell extensions behind ShellExecuteExW may need COM on the calling thread;
// a thread that already chose its apartment keeps it.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

// "C:\x", "C:/x", "\\server\share", "/x": what a folder setting holds.
// Anything else ("https://...", "www.example.com") is left for the shell to read.
bool starts_like_absolute_path(const std::string& t) {
  if (t.size() >= 3 && std::isalpha(static_cast<unsigned char>(t[0])) && t[1] == ':' && (t[2] == '\\' || t[2] == '/'))
    return true;
  return !t.empty() && (t[0] == '\\' || t[0] == '/');
}

// Absolute, with backslashes and without "." and ".." steps; the text as given
// when the system cannot make it so.
std::wstring full_path(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  DWORD m = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  if (m == 0 || m >= n) return path;
  out.resize(m);
  return out;
}

std::wstring windows_folder() {
  wchar_t buf[MAX_PATH];
  UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"C:\\Windows";
  return std::wstring(buf, n);
}

}  // namespace

std::optional<std::string> shell_open(const std::string& target, OpenTarget kind) {
  if (target.empty()) return std::string("Nothing to open");
  bool path = kind == OpenTarget::kPath || (kind == OpenTarget::kGuess && starts_like_absolute_path(target));
  std::wstring file = path ? full_path(widen(target)) : widen(target);
  ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: the calling thread may end right after; FLAG_NO_UI: the page
  // shows the failure, the shell must not put up a dialog of its own.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = nullptr;  // the default verb, as a double click uses
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return std::nullopt;
  DWORD code = GetLastError();
  std::string why = code ? error_text(code) : "the shell refused";
  return "Cannot open " + target + ": " + why;
}

std::wstring explorer_select_command(const std::string& path) {
  std::wstring wide = widen(path);
  if (wide.empty() || wide.find(L'"') != std::wstring::npos) return {};
  return L"explorer /select,\"" + full_path(wide) + L"\"";
}

namespace {

class Win32ShellLauncher : public ShellLauncher {
 public:
  std::optional<std::string> open_path(const std::string& path) override { return shell_open(path, OpenTarget::kPath); }

  std::optional<std::string> show_in_folder(const std::string& path) override {
    std::wstring command = explorer_select_command(path);
    if (command.empty()) return "Cannot show " + path + ": not a valid path";
    // The Windows folder's own Explorer, never one found in the current folder.
    std::wstring program = windows_folder() + L"\\explorer.exe";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return "Cannot start Explorer: " + error_text(GetLastError());
    KernelHandle process(pi.hProcess), thread(pi.hThread);
    return std::nullopt;
  }

  std::optional<std::string> open_url(const std::string& url) override { return shell_open(url, OpenTarget::kAddress); }
};

}  // namespace

}  // namespace quillet::win32

namespace quillet {

std::unique_ptr<ShellLauncher> make_shell_launcher() { return std::make_unique<win32::Win32ShellLauncher>(); }

}  // namespace quillet
