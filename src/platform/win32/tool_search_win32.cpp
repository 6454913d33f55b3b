// Where command-line tools live on Windows: the executable search as the
// command prompt does it (current folder first, PATHEXT), the folders the
// CLI's installers use, PowerShell for installing and signing in, and the
// user's own Path in the registry.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/detached_thread.h"
#include "platform/tool_search.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/user_path_win32.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

namespace {

std::wstring env_w(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

std::string env(const wchar_t* name) { return win32::narrow(env_w(name)); }

std::vector<std::wstring> split(const std::wstring& text, wchar_t sep) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  for (;;) {
    auto pos = text.find(sep, start);
    out.push_back(text.substr(start, pos == std::wstring::npos ? std::wstring::npos : pos - start));
    if (pos == std::wstring::npos) return out;
    start = pos + 1;
  }
}

std::wstring join(const std::vector<std::wstring>& parts, wchar_t sep) {
  std::wstring out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back(sep);
    out += p;
  }
  return out;
}

std::wstring lower(std::wstring s) {
  if (!s.empty()) CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

bool ends_with_ci(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() && lower(text.substr(text.size() - tail.size())) == lower(tail);
}

std::wstring expand(const std::wstring& text) {
  DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (n == 0) return text;
  std::wstring out(n, L'\0');
  n = ExpandEnvironmentStringsW(text.c_str(), out.data(), n);
  if (n == 0) return text;
  out.resize(n - 1);
  return out;
}

// A folder's form for comparing: separators unified, "." and ".." folded,
// no trailing separator, one letter case.
std::wstring normal_form(std::wstring p) {
  if (p.size() >= 2 && p.front() == L'"' && p.back() == L'"') p = p.substr(1, p.size() - 2);
  for (auto& c : p)
    if (c == L'/') c = L'\\';
  std::wstring n = std::filesystem::path(p).lexically_normal().wstring();
  for (auto& c : n)
    if (c == L'/') c = L'\\';
  while (n.size() > 1 && n.back() == L'\\' && n[n.size() - 2] != L':') n.pop_back();
  return lower(n);
}

bool same_folder(const std::wstring& entry, const std::wstring& dir) {
  std::wstring d = normal_form(dir);
  return normal_form(entry) == d || normal_form(expand(entry)) == d;
}

bool is_file_w(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring current_dir() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return L".";
  std::wstring dir(n, L'\0');
  n = GetCurrentDirectoryW(n, dir.data());
  dir.resize(n);
  return dir;
}

std::wstring join_dir(const std::wstring& dir, const std::wstring& name) {
  if (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) return dir + name;
  return dir + L"\\" + name;
}

std::vector<std::wstring> path_extensions() {
  std::wstring pathext = env_w(L"PATHEXT");
  if (pathext.empty()) pathext = L".COM;.EXE;.BAT;.CMD;.VBS;.JS;.WS;.MSC";
  std::vector<std::wstring> out;
  for (const auto& e : split(pathext, L';'))
    if (!e.empty()) out.push_back(e);
  return out;
}

// The file names tried for `name`: as given when it already ends with one of
// the executable extensions, else with each of them in PATHEXT's order.
std::vector<std::wstring> candidate_names(const std::wstring& name) {
  auto exts = path_extensions();
  for (const auto& e : exts)
    if (ends_with_ci(name, e)) return {name};
  std::vector<std::wstring> out;
  for (const auto& e : exts) out.push_back(name + e);
  return out;
}

std::vector<std::wstring> process_path_entries() {
  std::vector<std::wstring> out;
  for (auto& e : split(env_w(L"PATH"), L';'))
    if (!e.empty()) out.push_back(e);
  return out;
}

// The user's own Path, as the registry holds it; empty when it cannot be read.
std::wstring read_user_path() {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_READ, &raw) != ERROR_SUCCESS) return {};
  win32::RegistryKey key(raw);
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key.get(), L"Path", nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key.get(), L"Path", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) !=
      ERROR_SUCCESS)
    return {};
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

bool write_user_path(const std::wstring& value) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &raw) != ERROR_SUCCESS)
    return false;
  win32::RegistryKey key(raw);
  // Expandable, so entries such as %USERPROFILE%\bin keep working.
  return RegSetValueExW(key.get(), L"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::mutex broadcasts_mu;
std::condition_variable broadcasts_done;
int broadcasts_in_flight = 0;

}  // namespace

bool wait_for_path_broadcasts(DWORD ms) {
  std::unique_lock lock(broadcasts_mu);
  return broadcasts_done.wait_for(lock, std::chrono::milliseconds(ms), [] { return broadcasts_in_flight == 0; });
}

std::string home_dir() {
  std::string home = env(L"USERPROFILE");
  if (home.empty()) home = env(L"HOMEDRIVE") + env(L"HOMEPATH");
  return home.empty() ? "C:\\" : home;
}

bool is_runnable_file(const std::string& path) { return !path.empty() && is_file_w(win32::widen(path)); }

std::string find_on_path(const std::string& name_u8) {
  if (name_u8.empty()) return "";
  const std::wstring name = win32::widen(name_u8);
  // A name with a folder in it is looked up there only.
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    for (const auto& candidate : candidate_names(name))
      if (is_file_w(candidate)) return win32::narrow(candidate);
    return "";
  }
  std::vector<std::wstring> dirs{current_dir()};
  for (const auto& e : process_path_entries()) {
    std::wstring d = e;
    if (d.size() >= 2 && d.front() == L'"' && d.back() == L'"') d = d.substr(1, d.size() - 2);
    bool seen = false;
    for (const auto& s : dirs) seen = seen || normal_form(s) == normal_form(d);
    if (!seen && !d.empty()) dirs.push_back(d);
  }
  const auto names = candidate_names(name);
  for (const auto& dir : dirs)
    for (const auto& n : names) {
      std::wstring candidate = join_dir(dir, n);
      if (is_file_w(candidate)) return win32::narrow(candidate);
    }
  return "";
}

std::vector<std::string> claude_exe_names() { return {"claude", "claude.cmd", "claude.exe"}; }

std::vector<std::string> claude_install_candidates() {
  std::vector<std::string> out;
  const std::string home = home_dir(), local = env(L"LOCALAPPDATA"), roaming = env(L"APPDATA"),
                    programs = env(L"ProgramFiles");
  for (const char* file : {"claude.exe", "claude.cmd"}) out.push_back(home + "\\.local\\bin\\" + file);
  if (!local.empty())
    for (const char* file : {"claude.exe", "claude.cmd"}) out.push_back(local + "\\Programs\\claude\\" + file);
  if (!roaming.empty())
    for (const char* file : {"claude.cmd", "claude.ps1"}) out.push_back(roaming + "\\npm\\" + file);
  // Without ProgramFiles the path would be relative to the current drive's root.
  if (!programs.empty()) out.push_back(programs + "\\nodejs\\claude.cmd");
  return out;
}

std::vector<std::string> tool_probe_dirs() {
  std::vector<std::string> out;
  for (const wchar_t* dir : {L"%LOCALAPPDATA%\\Android\\Sdk\\platform-tools",
                             L"%ProgramFiles%\\Android\\android-sdk\\platform-tools", L"%USERPROFILE%\\scoop\\shims",
                             L"%ProgramData%\\chocolatey\\bin", L"%LOCALAPPDATA%\\Microsoft\\WinGet\\Links"}) {
    std::wstring expanded = expand(dir);
    // A variable that is not set stays as %NAME%: no such folder to look in.
    if (expanded.find(L'%') == std::wstring::npos) out.push_back(win32::narrow(expanded));
  }
  return out;
}

std::string tool_probe_file_name(const std::string& name) {
  const std::wstring w = win32::widen(name);
  for (const wchar_t* ext : {L".exe", L".cmd", L".bat"})
    if (ends_with_ci(w, ext)) return name;
  return name + ".exe";
}

// Windows PowerShell where Windows keeps it: a bare name would be looked for
// in the current folder first, where anyone may have put a powershell.exe.
std::string powershell_path() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  return win32::narrow(std::wstring(dir, n) + L"\\WindowsPowerShell\\v1.0\\powershell.exe");
}

// The vendor's published installer for Windows, run by PowerShell.
std::vector<std::string> claude_install_command() {
  return {powershell_path(), "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
          "irm https://claude.ai/install.ps1 | iex"};
}

std::vector<std::string> claude_install_bin_dirs() {
  std::vector<std::string> out{home_dir() + "\\.local\\bin"};
  if (std::string local = env(L"LOCALAPPDATA"); !local.empty()) out.push_back(local + "\\Programs\\claude");
  return out;
}

// The CLI by the path Quillet found, quoted for PowerShell ('' is a quote).
std::vector<std::string> claude_login_command(const std::string& claude_exe) {
  std::string quoted = "'";
  for (char c : claude_exe) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  quoted += "'";
  return {powershell_path(), "-NoProfile", "-NoExit", "-Command", "& " + quoted + " login"};
}

void append_to_process_path(const std::vector<std::string>& dirs) {
  std::vector<std::wstring> entries = process_path_entries();
  bool changed = false;
  for (const auto& dir_u8 : dirs) {
    if (dir_u8.empty()) continue;
    // The registry's Path may hold %NAME% entries; a process needs them spelled out.
    std::wstring dir = expand(win32::widen(dir_u8));
    bool present = false;
    for (const auto& e : entries) present = present || same_folder(e, dir);
    if (!present) {
      entries.push_back(dir);
      changed = true;
    }
  }
  if (!changed) return;
  // Through the C runtime, so both its copy of the environment and the
  // system's (which children inherit) change.
  std::wstring assignment = L"PATH=" + join(entries, L';');
  if (_wputenv(assignment.c_str()) != 0) SetEnvironmentVariableW(L"PATH", join(entries, L';').c_str());
}

std::vector<std::string> add_to_user_path(const std::vector<std::string>& dirs) {
  std::wstring value = read_user_path();
  std::vector<std::wstring> entries;
  for (const auto& e : split(value, L';'))
    if (!e.empty()) entries.push_back(e);
  bool changed = false;
  for (const auto& dir_u8 : dirs) {
    if (dir_u8.empty()) continue;
    std::wstring dir = win32::widen(dir_u8);
    bool present = false;
    for (const auto& e : entries) present = present || same_folder(e, dir);
    if (present) continue;
    value = value.empty() ? dir : value + L";" + dir;
    entries.push_back(dir);
    changed = true;
  }
  if (changed) {
    write_user_path(value);  // a refusal leaves the change to this run only
    // Explorer rereads the environment on this message, so programs started
    // from it later see the new Path. A window that does not answer holds the
    // broadcast up to the time limit: never on the caller's (the UI's) thread.
    {
      std::lock_guard lock(broadcasts_mu);
      ++broadcasts_in_flight;
    }
    auto finished = [] {
      std::lock_guard lock(broadcasts_mu);
      --broadcasts_in_flight;
      broadcasts_done.notify_all();
    };
    try {
      run_detached([finished] {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                            SMTO_ABORTIFHUNG, 5000, &result);
        finished();
      });
    } catch (const std::exception& e) {
      log_line(std::string("[claude install] cannot announce the new Path; programs see it at their next start: ") +
               e.what());
      finished();
    } catch (...) {
      log_line("[claude install] cannot announce the new Path; programs see it at their next start");
      finished();
    }
  }
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(win32::narrow(e));
  return out;
}

}  // namespace quillet::platform
