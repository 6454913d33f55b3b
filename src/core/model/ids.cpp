/*
 * Makes random eight-digit hexadecimal ids and tests whether a stored id is one plain name that
 * can serve as a folder name.
 */
#include "core/model/ids.h"

#include <cstdint>
#include <random>

namespace quillet {

std::string new_id() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::uint64_t bits = rng();
  std::string id(8, '0');
  // Each digit takes the next four bits from the low end, so only the low 32 of the 64 random bits
  // are used.
  for (int i = 0; i < 8; ++i) id[i] = hex[(bits >> (4 * i)) & 0xF];
  return id;
}

bool is_plain_id(const std::string& id) {
  if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
  // A trailing dot or blank is rejected even though the characters inside are allowed.
  if (id.back() == '.' || id.back() == ' ') return false;
  for (unsigned char c : id) {
    if (c < 0x20 || c == 0x7f) return false;
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace quillet
