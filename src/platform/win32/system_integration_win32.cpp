// Desktop services on Windows. Every call stands alone and is safe on any
// thread: registry keys are opened per call and closed on every path.
#include "platform/win32/system_integration_win32.h"

#include <windows.h>
#include <dwmapi.h>

#include <cstdint>
#include <cwchar>
#include <stdexcept>

#include "platform/win32/shell_launcher_win32.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#if QUILLET_HAS_IMAGE_CODEC
#include "icons/data_uri.h"
#endif

namespace quillet {

namespace win32 {

namespace {

// Quoted as the C runtime's argument parser (CommandLineToArgvW) undoes it:
// backslashes are literal except before a quote, where they escape.
std::string quote_argument(const std::string& arg) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string run_key_text() { return "HKEY_CURRENT_USER\\" + narrow(kRunKey); }

}  // namespace

std::string run_command_line(const std::string& program, const std::vector<std::string>& args) {
  // The program is always quoted: a path with a space would otherwise start
  // whatever program its first word names.
  std::string exe = program;
  for (char& c : exe)
    if (c == '/') c = '\\';
  std::string line = "\"" + exe + "\"";
  for (const auto& a : args) {
    bool plain = !a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos;
    line += " " + (plain ? a : quote_argument(a));
  }
  return line;
}

}  // namespace win32

using win32::error_text;
using win32::narrow;
using win32::RegistryKey;
using win32::widen;

void Win32SystemIntegration::set_autostart_entry(const std::string& name, const std::string& program,
                                                 const std::vector<std::string>& args) {
  // An empty name would overwrite the key's default value instead.
  if (name.empty()) throw std::runtime_error("a start-up entry needs a name");
  HKEY raw = nullptr;
  // Created when missing: a fresh profile may not have the key yet.
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, win32::kRunKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_READ, nullptr,
                               &raw, nullptr);
  if (rc != ERROR_SUCCESS) throw std::runtime_error("cannot open " + win32::run_key_text() + ": " + error_text(rc));
  RegistryKey key(raw);
  std::wstring data = widen(win32::run_command_line(program, args));
  rc = RegSetValueExW(key.get(), widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                      static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS)
    throw std::runtime_error("cannot write " + name + " under " + win32::run_key_text() + ": " + error_text(rc));
}

void Win32SystemIntegration::remove_autostart_entry(const std::string& name) {
  if (name.empty()) throw std::runtime_error("a start-up entry needs a name");
  HKEY raw = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, win32::kRunKey, 0, KEY_SET_VALUE | KEY_READ, &raw);
  if (rc == ERROR_FILE_NOT_FOUND) return;  // no key, so no value either
  if (rc != ERROR_SUCCESS) throw std::runtime_error("cannot open " + win32::run_key_text() + ": " + error_text(rc));
  RegistryKey key(raw);
  rc = RegDeleteValueW(key.get(), widen(name).c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    throw std::runtime_error("cannot remove " + name + " under " + win32::run_key_text() + ": " + error_text(rc));
}

std::string Win32SystemIntegration::wallpaper_path() {
  std::wstring buf(1024, L'\0');
  if (!SystemParametersInfoW(SPI_GETDESKWALLPAPER, static_cast<UINT>(buf.size()), buf.data(), 0))
    throw std::runtime_error("cannot read the wallpaper setting: " + error_text(GetLastError()));
  buf.resize(std::wcslen(buf.c_str()));
  return narrow(buf);
}

ScreenSize Win32SystemIntegration::screen_size() {
  return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

std::string Win32SystemIntegration::shrink_to_jpeg(const std::string& path, int max_w, int max_h, int quality) {
#if QUILLET_HAS_IMAGE_CODEC
  // The picture work Linux does too: decoded no larger than needed, shrunk
  // with the icons' filter, the alpha channel dropped rather than blended.
  return icons::fitted_jpeg(path, max_w, max_h, quality);
#else
  (void)max_w, (void)max_h, (void)quality;
  throw std::runtime_error("this build cannot read the picture " + path);
#endif
}

void Win32SystemIntegration::open_with_default(const std::string& target) {
  // Links from the page and the data folder both come this way.
  if (auto err = win32::shell_open(target, win32::OpenTarget::kGuess)) throw std::runtime_error(*err);
}

void Win32SystemIntegration::request_dark_title_bar(NativeHandle window) {
  if (!window) return;
  HWND hwnd = reinterpret_cast<HWND>(static_cast<std::intptr_t>(window));
  // The attribute is number 20 on current Windows and was 19 on builds before
  // 20H1; both are set and the answers ignored, as a build refuses a number
  // it does not know without harm.
  const BOOL dark = TRUE;
  for (DWORD attribute : {20u, 19u}) DwmSetWindowAttribute(hwnd, attribute, &dark, sizeof dark);
}

std::unique_ptr<SystemIntegration> make_system_integration() { return std::make_unique<Win32SystemIntegration>(); }

}  // namespace quillet
