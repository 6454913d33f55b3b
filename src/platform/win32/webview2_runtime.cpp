#include "platform/win32/webview2_runtime.h"

#include <charconv>

#include "platform/system_paths.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet::win32 {

namespace {

struct RegKeyTraits {
  using type = HKEY;
  static HKEY empty() { return nullptr; }
  static void close(HKEY k) { RegCloseKey(k); }
};
using RegKey = UniqueHandle<RegKeyTraits>;

std::optional<std::string> read_pv(const RuntimeRegistryPlace& place) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(place.root, kWebView2ClientKey, 0, KEY_QUERY_VALUE | place.view, &raw) != ERROR_SUCCESS)
    return std::nullopt;
  RegKey key(raw);
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key.get(), L"pv", nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ)
    return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key.get(), L"pv", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) !=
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
    auto pv = read_pv(place);
    if (pv && parse_runtime_version(*pv)) return InstalledRuntime{*pv, place.label};
  }
  return std::nullopt;
}

std::wstring webview2_loader_path() {
  std::wstring path = widen(platform::executable_dir()) + L"\\WebView2Loader.dll";
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return path;
}

std::string start_environment_creation(const std::wstring& user_data_folder,
                                       wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  std::wstring loader = webview2_loader_path();
  if (loader.empty()) return "WebView2Loader.dll is not beside quillet.exe";
  // Stays loaded for the life of the process: the environment lives in it.
  HMODULE module = LoadLibraryW(loader.c_str());
  if (!module) return "WebView2Loader.dll could not be loaded: " + error_text(GetLastError());
  auto create = reinterpret_cast<wv2::CreateEnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) return "WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions";
  HRESULT hr = create(nullptr, user_data_folder.c_str(), nullptr, handler);
  if (FAILED(hr)) return "the WebView2 environment could not be created: " + error_text(static_cast<DWORD>(hr));
  return {};
}

}  // namespace quillet::win32
