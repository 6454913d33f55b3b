// Finding the WebView2 runtime and creating the browser environment that every
// Quillet window shares.
//
// The runtime announces itself in the registry the way its installer
// documents: the `pv` (product version) value of its EdgeUpdate client key,
// per machine (the 64-bit and the WOW6432Node view) or per user. A key without
// a usable version, or with "0.0.0.0" (what an uninstall leaves behind), means
// not installed.
#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/com_support.h"
#include "platform/win32/webview2_com.h"

namespace quillet::win32 {

// The runtime's client id under EdgeUpdate\Clients.
inline constexpr const wchar_t* kWebView2ClientKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Four dot-separated decimal numbers; anything else, and "0.0.0.0", is no
// version.
std::optional<std::array<unsigned, 4>> parse_runtime_version(std::string_view text);

// Where the version is looked for, in order.
struct RuntimeRegistryPlace {
  HKEY root;
  REGSAM view;  // KEY_WOW64_64KEY or KEY_WOW64_32KEY
  const char* label;
};
const std::vector<RuntimeRegistryPlace>& runtime_registry_places();

struct InstalledRuntime {
  std::string version;  // as the registry spells it
  std::string found_in;  // which place, for the log
  HKEY root = nullptr;   // the hive it was found in
  std::string location;  // the key's "location" value: the runtime's Application folder; may be empty
};

// The first place with a usable version, or nothing when the runtime is not
// installed.
std::optional<InstalledRuntime> find_webview2_runtime();

// The loader that ships beside quillet.exe; empty when it is not there.
std::wstring webview2_loader_path();

// The browser library inside an installed runtime: the version's folder under
// the runtime's Application folder (the key's "location", else where the
// machine-wide or per-user installer puts it).
std::wstring embedded_browser_dll_path(const InstalledRuntime& runtime);

// Starts creating the environment through the runtime's own browser library,
// for a quillet.exe without the loader beside it. Returns the failure text, or
// empty once creation is under way.
std::string start_environment_through_runtime(const InstalledRuntime& runtime, const std::wstring& user_data_folder,
                                              wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// Starts creating the environment with `user_data_folder` as the profile,
// through the loader beside quillet.exe when it is there, else through the
// installed runtime itself; the handler runs later on this thread's message
// loop. Returns the failure text, or empty once creation is under way.
std::string start_environment_creation(const std::wstring& user_data_folder,
                                       wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace quillet::win32
