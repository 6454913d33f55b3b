/*
 * Finds an installed WebView2 runtime from its registry entries and starts the browser
 * environment. start_environment_creation prefers the loader DLL beside the executable. Without
 * it, find_webview2_runtime walks runtime_registry_places in order and keeps the first place whose
 * pv value parses as a version. start_environment_through_runtime then loads that runtime's
 * embedded browser library directly. Neither loaded library is ever freed. Every failure comes
 * back to the caller as text; empty text means the completion handler will run later.
 */
#include "platform/win32/webview2_runtime.h"

#include <charconv>

#include "platform/system_paths.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet::win32 {

namespace {

// Reads a REG_SZ value from the client key under the given hive and view. It returns nothing when
// the key or the value is missing, or when the value is not text. The first query only learns the
// size in bytes.
std::optional<std::string> read_text(const RuntimeRegistryPlace& place, const wchar_t* name) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(place.root, kWebView2ClientKey, 0, KEY_QUERY_VALUE | place.view, &raw) != ERROR_SUCCESS)
    return std::nullopt;
  RegistryKey key(raw);
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ)
    return std::nullopt;
  // One wchar_t more than the reported size, so text stored without its NUL still fits: 24 bytes
  // give room for 13 characters.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // The stored text may or may not end with its NUL.
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return narrow(value);
}

}  // namespace

std::optional<std::array<unsigned, 4>> parse_runtime_version(std::string_view text) {
  std::array<unsigned, 4> parts{};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    // A part too large for unsigned fails here as out of range.
    if (ec != std::errc()) return std::nullopt;
    p = next;
    if (i + 1 < parts.size()) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  if (parts == std::array<unsigned, 4>{}) return std::nullopt;
  return parts;
}

// Built on the first call. The order decides which install wins when there are several: the
// machine's 64-bit view, then its 32-bit view, then the user's.
const std::vector<RuntimeRegistryPlace>& runtime_registry_places() {
  static const std::vector<RuntimeRegistryPlace> places = {
      {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "HKLM"},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "HKLM (WOW6432Node)"},
      {HKEY_CURRENT_USER, KEY_WOW64_64KEY, "HKCU"},
  };
  return places;
}

std::optional<InstalledRuntime> find_webview2_runtime() {
  for (const auto& place : runtime_registry_places()) {
    auto pv = read_text(place, L"pv");
    // A place whose pv is missing or unusable is passed over, not treated as an error. location is
    // read from the same place and may be empty.
    if (pv && parse_runtime_version(*pv))
      return InstalledRuntime{*pv, place.label, place.root, read_text(place, L"location").value_or("")};
  }
  return std::nullopt;
}

std::wstring webview2_loader_path() {
  // The file must exist and must not be a folder. An empty result sends environment creation to
  // the installed runtime instead.
  std::wstring path = widen(platform::executable_dir()) + L"\\WebView2Loader.dll";
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return path;
}

std::wstring embedded_browser_dll_path(const InstalledRuntime& runtime) {
  std::wstring folder = widen(runtime.location);
  if (folder.empty()) {
    // Where the installers put the runtime when the key does not say.
    const wchar_t* base = runtime.root == HKEY_CURRENT_USER ? L"LOCALAPPDATA" : L"ProgramFiles(x86)";
    wchar_t buf[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(base, buf, MAX_PATH);
    // n of 0 means the variable is missing; n of MAX_PATH or more means its value did not fit. In
    // both cases no path is guessed.
    if (n == 0 || n >= MAX_PATH) return {};
    folder = std::wstring(buf, n) + L"\\Microsoft\\EdgeWebView\\Application";
  }
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder + L"\\" + widen(runtime.version) + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

std::string start_environment_through_runtime(const InstalledRuntime& runtime, const std::wstring& user_data_folder,
                                              wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const std::wstring dll = embedded_browser_dll_path(runtime);
  if (dll.empty()) return "the WebView2 runtime's folder is unknown";
  // Its own folder first, for the libraries beside it. Stays loaded for the
  // life of the process: the environment lives in it.
  HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return narrow(dll) + " could not be loaded: " + error_text(GetLastError());
  // The entry point the loader itself calls: (check for a running instance,
  // the installed runtime, profile folder, options, completion handler).
  using Fn = HRESULT(STDAPICALLTYPE*)(bool, int, PCWSTR, IUnknown*,
                                      wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  auto create = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) return narrow(dll) + " has no CreateWebViewEnvironmentWithOptionsInternal";
  HRESULT hr = create(true, 0, user_data_folder.c_str(), nullptr, handler);
  if (FAILED(hr)) return "the WebView2 environment could not be created: " + error_text(static_cast<DWORD>(hr));
  return {};
}

std::string start_environment_creation(const std::wstring& user_data_folder,
                                       wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  std::wstring loader = webview2_loader_path();
  if (loader.empty()) {
    auto runtime = find_webview2_runtime();
    if (!runtime) return "the WebView2 runtime is not installed";
    return start_environment_through_runtime(*runtime, user_data_folder, handler);
  }
  // Stays loaded for the life of the process: the environment lives in it.
  HMODULE module = LoadLibraryW(loader.c_str());
  if (!module) return "WebView2Loader.dll could not be loaded: " + error_text(GetLastError());
  auto create = reinterpret_cast<wv2::CreateEnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) return "WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions";
  // A null browser folder leaves the choice of installed runtime to the loader.
  HRESULT hr = create(nullptr, user_data_folder.c_str(), nullptr, handler);
  if (FAILED(hr)) return "the WebView2 environment could not be created: " + error_text(static_cast<DWORD>(hr));
  return {};
}

}  // namespace quillet::win32
