// Functions of user32 that not every Windows version has, looked up while the
// program runs instead of linked, so it still starts where they are missing.
#pragma once

#include <windows.h>

namespace quillet::win32 {

// The function `name` of user32 as type Fn; null where this Windows lacks it.
template <typename Fn>
Fn user32_entry(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

}  // namespace quillet::win32
