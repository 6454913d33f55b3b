// The user's own desktop and the public desktop, which Explorer shows as one.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop_dirs.h"

namespace quillet::platform {

namespace {

std::string utf8(const wchar_t* w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  // Zero means the conversion failed and one is only the terminator; both give an empty string.
  if (n <= 1) return {};
  // The counted length includes the terminator, so the string holds n-1 characters: L"ab" gives n
  // of 3 and a size of 2.
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path) out = utf8(path);
  ::CoTaskMemFree(path);  // owed even when the call fails
  return out;
}

std::string env_utf8(const wchar_t* name) {
  const wchar_t* v = ::_wgetenv(name);
  return v ? utf8(v) : std::string();
}

}  // namespace

// Paths whose lookup failed come back empty and are skipped, so every directory listed is a real
// path.
std::vector<std::string> user_desktop_dirs() {
  std::vector<std::string> dirs;
  for (const auto& d : {known_folder(FOLDERID_Desktop), known_folder(FOLDERID_PublicDesktop)})
    if (!d.empty()) dirs.push_back(d);
  // With both lookups failed, the profile's Desktop stands in, so callers always get at least one
  // directory.
  if (dirs.empty()) dirs.push_back(desktop_for_items_without_origin());
  return dirs;
}

std::string desktop_for_items_without_origin() {
  // The environment comes first and the shell's profile folder second; with both empty the result
  // is just "\Desktop".
  std::string base = env_utf8(L"USERPROFILE");
  if (base.empty()) base = known_folder(FOLDERID_Profile);
  return base + "\\Desktop";
}

}  // namespace quillet::platform
