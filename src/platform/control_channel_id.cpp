#include <cctype>
#include <cstdint>
#include <cstdio>

#include "platform/control_channel.h"
#include "platform/fs.h"

namespace quillet::platform {

std::string control_channel_id(const std::string& data_dir) {
  // Followed to where the folder really is, itself included: a link to the
  // data folder names the same folder, and so the same channel.
  std::string place = resolve_folders(data_dir + "/x");
  if (place.size() >= 2) place.erase(place.size() - 2);
  while (place.size() > 1 && place.back() == '/') place.pop_back();
  if (path_names_ignore_case())
    for (auto& c : place) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // FNV-1a: stable across builds and platforms, which a library hash is not.
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : place) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

}  // namespace quillet::platform
