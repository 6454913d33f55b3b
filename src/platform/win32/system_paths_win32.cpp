#include <windows.h>

#include <string>

#include "platform/system_paths.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

namespace {

std::wstring module_path() {
  // The path may be longer than MAX_PATH; grow until it fits.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

std::size_t last_separator(const std::wstring& p) { return p.find_last_of(L"\\/"); }

// Entry points that older systems lack are looked up by name.
template <typename Fn>
Fn entry(const wchar_t* dll, const char* name) {
  HMODULE m = GetModuleHandleW(dll);
  if (!m) m = LoadLibraryW(dll);  // kept loaded for the life of the process
  if (!m) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

}  // namespace

std::string default_app_dir() { return "C:/Vantrel/Quillet"; }

std::string executable_dir() {
  std::wstring exe = module_path();
  auto pos = last_separator(exe);
  if (exe.empty() || pos == std::wstring::npos) return ".";
  return win32::narrow(exe.substr(0, pos));
}

std::string executable_name() {
  std::wstring exe = module_path();
  auto pos = last_separator(exe);
  return win32::narrow(pos == std::wstring::npos ? exe : exe.substr(pos + 1));
}

void prepare_gui_process() {
  // The taskbar groups the program's windows under this id, and the pins and
  // notifications follow it, whatever the executable is called.
  using SetAppIdFn = HRESULT(WINAPI*)(PCWSTR);
  if (auto set_app_id = entry<SetAppIdFn>(L"shell32.dll", "SetCurrentProcessExplicitAppUserModelID"))
    set_app_id(L"vantrel.quillet.app");

  // Per-monitor awareness (2) keeps fences sharp and their pixel geometry
  // exact; systems before 8.1 only know the process-wide switch.
  using SetAwarenessFn = HRESULT(WINAPI*)(int);
  using SetAwareFn = BOOL(WINAPI*)();
  auto set_awareness = entry<SetAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness");
  if (!set_awareness || FAILED(set_awareness(2))) {
    if (auto set_aware = entry<SetAwareFn>(L"user32.dll", "SetProcessDPIAware")) set_aware();
  }
}

}  // namespace quillet::platform
