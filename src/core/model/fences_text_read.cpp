#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/json_plain_bytes.h"
#include "core/model/fences_text.h"
#include "core/model/keys.h"
#include "core/utf8.h"

namespace quillet {
namespace {

// Values nested deeper are left to the JSON library, which has no limit, so
// that skipping one never runs out of stack here.
constexpr int kMaxDepth = 256;

constexpr std::pair<std::string_view, Field FenceFields::*> kFenceKeys[] = {
    {key::id, &FenceFields::id},         {key::title, &FenceFields::title},
    {key::x, &FenceFields::x},           {key::y, &FenceFields::y},
    {key::w, &FenceFields::w},           {key::h, &FenceFields::h},
    {key::color, &FenceFields::color},   {key::opacity, &FenceFields::opacity},
    {key::radius, &FenceFields::radius}, {key::rolled, &FenceFields::rolled},
    {key::hidden, &FenceFields::hidden},
};

constexpr std::pair<std::string_view, Field ItemFields::*> kItemKeys[] = {
    {key::id, &ItemFields::id},     {key::name, &ItemFields::name},     {key::path, &ItemFields::path},
    {key::type, &ItemFields::type}, {key::origin, &ItemFields::origin},
};

// Names are a few letters: compared in place rather than through memcmp,
// the first letter first (`a` is never empty).
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a[0] != b[0]) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

template <class Fields, std::size_t N>
Field* slot(Fields& fields, const std::pair<std::string_view, Field Fields::*> (&keys)[N], std::string_view name) {
  for (const auto& [key, member] : keys)
    if (same(key, name)) return &(fields.*member);
  return nullptr;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

const char* as_chars(const unsigned char* p) { return reinterpret_cast<const char*>(p); }

// One pass over the text, straight into the records. Each step answers false
// for what the JSON library refuses too, or leaves to it: the grammar, the
// escapes and the UTF-8 it accepts are exactly the library's.
class Reader {
 public:
  Reader(std::string_view text, const RecordDefaults& defaults)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()), defaults_(defaults) {}

  bool document(std::vector<Fence>& fences) {
    static constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
    if (end_ - p_ >= 3 && std::memcmp(p_, kByteOrderMark, 3) == 0) p_ += 3;
    if (!take('{')) return false;
    bool listed = false;
    const bool read = members(1, [&] {
      if (!same(key_, key::fences)) return skip(1);
      // Which of two lists counts, or whether a later list mends one that is
      // not, is the library's to say.
      if (listed || peek() != '[') return false;
      listed = true;
      ++p_;
      return entries(2, [&] { return peek() == '{' ? fence(fences, 3) : skip(3); });
    });
    // The library takes a NUL byte after the value for the end of the text,
    // and does not look past it.
    skip_blanks();
    return read && (p_ == end_ || *p_ == '\0');
  }

 private:
  int peek() const { return p_ < end_ ? *p_ : -1; }

  void skip_blanks() {
    const unsigned char* p = p_;
    for (;;) {
      // A quarter of the file is indentation: runs of spaces, a word at a time.
      if (end_ - p >= 8) {
        const std::uint64_t others = word_at(p) ^ (kEveryByte * ' ');
        if (others == 0) {
          p += 8;
          continue;
        }
        p = to_first_marked(p, others);
      }
      if (p == end_ || (*p != ' ' && *p != '\n' && *p != '\r' && *p != '\t')) break;
      ++p;
    }
    p_ = p;
  }

  bool take(char c) {
    skip_blanks();
    if (peek() != c) return false;
    ++p_;
    return true;
  }

  // After "{": each member's name in key_, its value up next for on_member.
  template <class OnMember>
  bool members(int depth, OnMember on_member) {
    if (depth > kMaxDepth) return false;
    if (take('}')) return true;
    do {
      skip_blanks();
      if (peek() != '"' || !string(&key_) || !take(':')) return false;
      skip_blanks();
      if (!on_member()) return false;
    } while (take(','));
    return take('}');
  }

  // After "[": each entry up next for on_entry.
  template <class OnEntry>
  bool entries(int depth, OnEntry on_entry) {
    if (depth > kMaxDepth) return false;
    if (take(']')) return true;
    do {
      skip_blanks();
      if (!on_entry()) return false;
    } while (take(','));
    return take(']');
  }

  bool fence(std::vector<Fence>& fences, int depth) {
    ++p_;
    FenceFields fields;
    items_.clear();
    const bool read = members(depth, [&] {
      if (same(key_, key::items)) {
        // The last "items" counts, as for every key, and only a list has items.
        items_.clear();
        if (peek() != '[') return skip(depth);
        ++p_;
        return entries(depth + 1, [&] { return peek() == '{' ? item(depth + 2) : skip(depth + 2); });
      }
      Field* field = slot(fields, kFenceKeys, key_);
      return field ? value(*field, depth) : skip(depth);
    });
    if (!read) return false;
    fences.push_back(Fence::from_fields(std::move(fields), defaults_));
    fences.back().items.assign(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    return true;
  }

  bool item(int depth) {
    ++p_;
    ItemFields fields;
    const bool read = members(depth, [&] {
      Field* field = slot(fields, kItemKeys, key_);
      return field ? value(*field, depth) : skip(depth);
    });
    if (!read) return false;
    if (auto made = Item::from_fields(std::move(fields), defaults_)) items_.push_back(std::move(*made));
    return true;
  }

  // A record's field, replacing what an earlier member of the same name gave.
  bool value(Field& f, int depth) {
    switch (peek()) {
      case '"':
        f.kind = Field::Kind::text;
        return string(&f.text);
      case 'n':
        f.kind = Field::Kind::absent;
        return word("null");
      case 't':
        f.kind = Field::Kind::other;
        f.other = true;
        return word("true");
      case 'f':
        f.kind = Field::Kind::other;
        f.other = false;
        return word("false");
      case '{':
      case '[': {
        // Rare in a record; the library builds it, so its text form is its own.
        const unsigned char* start = p_;
        if (!skip(depth)) return false;
        f.kind = Field::Kind::other;
        f.other = Json::parse(as_chars(start), as_chars(p_), nullptr, false);
        return !f.other.is_discarded();
      }
      default:
        f.kind = Field::Kind::other;
        return number(&f.other);
    }
  }

  bool skip(int depth) {
    switch (peek()) {
      case '"':
        return string(nullptr);
      case '{':
        ++p_;
        return members(depth + 1, [&] { return skip(depth + 1); });
      case '[':
        ++p_;
        return entries(depth + 1, [&] { return skip(depth + 1); });
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number(nullptr);
    }
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return false;
    p_ += w.size();
    return true;
  }

  // From the opening quote; the text goes to `out` unless it is only checked.
  bool string(std::string* out) {
    ++p_;
    if (out) out->clear();
    for (;;) {
      const unsigned char* run = p_;
      p_ = plain_run_end(p_, end_);
      if (out) out->append(as_chars(run), p_ - run);
      if (p_ == end_) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (*p_ == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      // A control character, or the start of a multi-byte character.
      const std::size_t n = utf8_sequence_length(p_, end_);
      if (n == 0) return false;
      if (out) out->append(as_chars(p_), n);
      p_ += n;
    }
  }

  bool escape(std::string* out) {
    if (end_ - p_ < 2) return false;
    const unsigned char c = p_[1];
    p_ += 2;
    char plain;
    switch (c) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        return code_point(out);
      default:
        return false;
    }
    if (out) *out += plain;
    return true;
  }

  // After "\u"; a character beyond the first plane comes as a surrogate pair
  // of two such escapes, and half a pair is an error.
  bool code_point(std::string* out) {
    long cp = hex4();
    if (cp < 0) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      const long low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    if (out) append_utf8(*out, static_cast<std::uint32_t>(cp));
    return true;
  }

  long hex4() {
    if (end_ - p_ < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_value(p_[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    p_ += 4;
    return v;
  }

  bool digits() {
    if (!is_digit(peek())) return false;
    while (is_digit(peek())) ++p_;
    return true;
  }

  // The value goes to `out` unless the number is only checked.
  bool number(Json* out) {
    const unsigned char* start = p_;
    const bool negative = peek() == '-';
    if (negative) ++p_;
    if (peek() == '0')
      ++p_;
    else if (peek() >= '1' && peek() <= '9')
      digits();
    else
      return false;
    const std::size_t whole_digits = static_cast<std::size_t>(p_ - start) - negative;
    bool whole = true;
    if (peek() == '.') {
      whole = false;
      ++p_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      whole = false;
      ++p_;
      if (peek() == '+' || peek() == '-') ++p_;
      if (!digits()) return false;
    }
    if (whole && whole_digits <= 18) {
      if (!out) return true;
      std::int64_t v = 0;
      for (const unsigned char* d = start + negative; d < p_; ++d) v = v * 10 + (*d - '0');
      // Typed as the library types them: signed when negative, else unsigned.
      *out = negative ? Json(-v) : Json(static_cast<std::uint64_t>(v));
      return true;
    }
    // Fractions, exponents and long integers converted as the library does,
    // even where the value is skipped: one beyond a double's range makes the
    // whole file unreadable to it.
    Json converted = Json::parse(as_chars(start), as_chars(p_), nullptr, false);
    if (converted.is_discarded()) return false;
    if (out) *out = std::move(converted);
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  const RecordDefaults& defaults_;
  std::string key_;          // the name of the member being read
  std::vector<Item> items_;  // the items of the fence being read, then moved to it at their count
};

}  // namespace

std::optional<std::vector<Fence>> fences_from_text(std::string_view text, const RecordDefaults& defaults) {
  // New ids are drawn only once the whole text has read, in the order
  // from_json draws them: a fence's, then its items'. Until then a record
  // that needs one gets "", which no id read from the text becomes (a fence's
  // is plain, an item's is a truthy value's text).
  const RecordDefaults without_ids{[] { return std::string(); }, defaults.item_type, defaults.fence_title};
  std::vector<Fence> fences;
  if (!Reader(text, without_ids).document(fences)) return std::nullopt;
  for (auto& fence : fences) {
    if (fence.id.empty()) fence.id = defaults.new_id();
    for (auto& item : fence.items)
      if (item.id.empty()) item.id = defaults.new_id();
  }
  return fences;
}

}  // namespace quillet
