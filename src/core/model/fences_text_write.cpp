#include <charconv>
#include <cstdint>

#include "core/json.h"
#include "core/model/fences_text.h"
#include "core/model/keys.h"

namespace quillet {
namespace {

// The layout is dump_pretty's: two spaces per level, members after "{\n" or
// ",\n" at their level's indent, the closing bracket on a line of its own at
// the opening one's, an empty list as "[]" and no newline at the end.
constexpr int kStep = 2;

void put_int(std::string& out, std::int64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// Starts the member `name` of an object whose members sit at `indent`.
void put_name(std::string& out, int indent, const char* name, bool first = false) {
  out += first ? "{\n" : ",\n";
  out.append(indent, ' ');
  out += '"';
  out += name;
  out += "\": ";
}

void close_object(std::string& out, int indent) {
  out += '\n';
  out.append(indent - kStep, ' ');
  out += '}';
}

template <class T, class Put>
bool put_list(std::string& out, int indent, const std::vector<T>& list, Put put) {
  if (list.empty()) {
    out += "[]";
    return true;
  }
  out += "[\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ",\n";
    out.append(indent + kStep, ' ');
    if (!put(out, list[i], indent + kStep)) return false;
  }
  out += '\n';
  out.append(indent, ' ');
  out += ']';
  return true;
}

// Members in Item::to_json's order.
bool put_item(std::string& out, const Item& item, int indent) {
  const int at = indent + kStep;
  put_name(out, at, key::id, true);
  if (!append_json_string(out, item.id)) return false;
  put_name(out, at, key::name);
  if (!append_json_string(out, item.name)) return false;
  put_name(out, at, key::path);
  if (!append_json_string(out, item.path)) return false;
  put_name(out, at, key::type);
  if (!append_json_string(out, item.type)) return false;
  if (item.origin) {
    put_name(out, at, key::origin);
    if (!append_json_string(out, *item.origin)) return false;
  }
  close_object(out, at);
  return true;
}

// Members in Fence::to_json's order.
bool put_fence(std::string& out, const Fence& f, int indent) {
  const int at = indent + kStep;
  put_name(out, at, key::id, true);
  if (!append_json_string(out, f.id)) return false;
  put_name(out, at, key::title);
  if (!append_json_string(out, f.title)) return false;
  put_name(out, at, key::x);
  put_int(out, f.x);
  put_name(out, at, key::y);
  put_int(out, f.y);
  put_name(out, at, key::w);
  put_int(out, f.w);
  put_name(out, at, key::h);
  put_int(out, f.h);
  put_name(out, at, key::color);
  if (!append_json_string(out, f.color)) return false;
  put_name(out, at, key::opacity);
  put_int(out, f.opacity);
  put_name(out, at, key::radius);
  put_int(out, f.radius);
  put_name(out, at, key::rolled);
  out += f.rolled ? "true" : "false";
  put_name(out, at, key::hidden);
  out += f.hidden ? "true" : "false";
  put_name(out, at, key::items);
  if (!put_list(out, at, f.items, put_item)) return false;
  close_object(out, at);
  return true;
}

// Room for the whole text at once: the strings plus what the layout adds
// around them, which escapes seldom exceed.
std::size_t expected_size(const std::vector<Fence>& fences) {
  std::size_t size = 32;
  for (const auto& f : fences) {
    size += 280 + f.id.size() + f.title.size() + f.color.size();
    for (const auto& i : f.items)
      size += 140 + i.id.size() + i.name.size() + i.path.size() + i.type.size() + (i.origin ? i.origin->size() : 0);
  }
  return size;
}

}  // namespace

std::optional<std::string> fences_to_text(const std::vector<Fence>& fences) {
  std::string out;
  out.reserve(expected_size(fences));
  put_name(out, kStep, key::fences, true);
  if (!put_list(out, kStep, fences, put_fence)) return std::nullopt;
  close_object(out, kStep);
  return out;
}

}  // namespace quillet
