#include "core/items/path_identity.h"

#include <vector>

#include "core/items/item_names.h"
#include "core/paths.h"
#include "platform/fs.h"

namespace quillet {

namespace {

bool fold_case() { return platform::path_names_ignore_case(); }

// The spellings of a folder that all name it: as written, its folders
// resolved, and the folder itself followed when it is a link.
std::vector<std::string> folder_spellings(const std::string& folder) {
  std::string written = utf8_path(fs_path(folder).lexically_normal());
  std::string resolved = platform::resolve_folders(folder);
  // Resolving the folders of an entry inside `folder` follows `folder` too.
  std::string followed = platform::resolve_folders(join_path(folder, "x"));
  if (followed.size() >= 2) followed.erase(followed.size() - 2);
  return {written, resolved, followed};
}

// Folded text of an absolute path, separators as "\", no trailing one.
std::string fold(const std::string& path) { return folded_path(path, fold_case()); }

// The remainder of `path` below `folder` (both already absolute); none when
// `path` does not lie there.
std::optional<std::string> remainder(const std::string& path, const std::string& folder) {
  std::string p = fold(path), f = fold(folder);
  if (p == f) return std::string();
  std::string prefix = !f.empty() && f.back() == '\\' ? f : f + "\\";
  if (p.rfind(prefix, 0) != 0) return std::nullopt;
  // Folding keeps every byte where it was, so the same offset cuts the
  // unfolded text; the unfolded text is made the same way, minus folding.
  std::string plain = folded_path(path, false);
  std::string rest = plain.substr(prefix.size());
  for (auto& c : rest)
    if (c == '\\') c = '/';
  return rest;
}

}  // namespace

std::string place_key(const std::string& path) { return fold(platform::resolve_folders(path)); }

std::optional<std::string> path_below(const std::string& path, const std::string& folder) {
  const std::string written = utf8_path(fs_path(path).lexically_normal());
  const std::string resolved = platform::resolve_folders(path);
  for (const auto& f : folder_spellings(folder)) {
    if (auto r = remainder(written, f)) return r;
    if (auto r = remainder(resolved, f)) return r;
  }
  return std::nullopt;
}

bool holds_or_is(const std::string& path, const std::string& folder) {
  const std::string written = utf8_path(fs_path(path).lexically_normal());
  const std::string resolved = platform::resolve_folders(path);
  for (const auto& f : folder_spellings(folder))
    for (const auto& p : {written, resolved})
      if (remainder(f, p)) return true;
  return false;
}

}  // namespace quillet
