// Moving desktop items into the store and back: placing a file in a fence,
// giving one back, and the start and exit passes that keep the desktop whole
// whenever the program is not running. Every move of a user's file goes through
// journaled_move, so a crash between the move and the save is settled at the
// next start (move_journal.cpp), and no move ever replaces what is already at
// its destination.
#include <filesystem>

#include "core/items/item_names.h"
#include "core/log.h"
#include "core/items/move_journal.h"
#include "core/items/path_identity.h"
#include "core/paths.h"
#include "core/quillet_app.h"
#include "platform/desktop_dirs.h"
#include "platform/fs.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

bool same_path(const std::string& a, const std::string& b) {
  bool fold_case = platform::path_names_ignore_case();
  return folded_path(a, fold_case) == folded_path(b, fold_case);
}

void make_parent_dirs(const std::string& path) {
  fs::path parent = fs_path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
}

// How many times a move retries with the next counter name when another
// thread or program takes the chosen name between the check and the move.
// Each lost race means someone else's item got that name, so this is only a
// guard against a name that is taken again and again forever.
constexpr int kNameRaceRetries = 1000;

}  // namespace

std::string QuilletApp::_store_root() const { return join_path(APP_DIR, "store"); }

// In the program's own spelling ("/" on Windows too), since it can end up in
// a record as an item's origin.
std::string QuilletApp::_desktop_folder() { return utf8_path(fs_path(platform::desktop_for_items_without_origin())); }

std::optional<std::string> QuilletApp::_resolve_input_path(const Json& p) {
  if (!p.is_string() || p.get<std::string>().empty()) return std::nullopt;
  std::string text = p.get<std::string>();
  std::error_code ec;
  std::string abs = utf8_path(fs::absolute(fs_path(text), ec));
  if (!ec && platform::path_occupied(abs)) return abs;
  std::string slashed = text;
  for (auto& c : slashed)
    if (c == '\\') c = '/';
  std::string name = item_name(slashed);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::vector<std::string> dirs = scanner ? scanner->desktop_dirs() : platform::user_desktop_dirs();
  for (const auto& dir : dirs) {
    std::string candidate = join_path(dir, name);
    if (platform::path_occupied(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string QuilletApp::_store_dir(const std::string& fence_id) {
  // Ids come from fences.json, which anyone can edit: an id with a separator
  // or a dot-name would put the user's files outside the store.
  if (fence_id.empty() || fence_id == "." || fence_id == ".." ||
      fence_id.find_first_of("/\\") != std::string::npos || fence_id.find(':') != std::string::npos)
    throw std::runtime_error("not a usable fence id for the store: \"" + fence_id + "\"");
  std::string dir = utf8_path(fs_path(join_path(_store_root(), fence_id)).lexically_normal());
  fs::create_directories(fs_path(dir));
  return dir;
}

void QuilletApp::journaled_move(const std::string& kind, const std::string& src, const std::string& dst,
                                const std::string& fence_id, const std::string& item_id, bool hold) {
  if (!_journal) throw std::runtime_error("the move journal is not open");
  std::string ticket = _journal->begin({"", kind, src, dst, fence_id, item_id});
  try {
    platform::move_no_replace(src, dst);
  } catch (...) {
    // A failed move leaves the source where it was; if it somehow did not,
    // the intent stays open for the next start to settle.
    if (platform::path_occupied(src)) _journal->done(ticket);
    throw;
  }
  if (hold) _journal->hold(ticket);
  else _journal->done(ticket);
}

std::string QuilletApp::_move_into_store(const std::string& src, const std::string& fence_id, const std::string& kind,
                                         const std::string& item_id) {
  std::string name = item_name(src);
  if (name.empty()) name = "item";
  std::string dir = _store_dir(fence_id);
  for (int attempt = 0;; ++attempt) {
    std::string dest = join_path(dir, unique_name(dir, name));
    try {
      journaled_move(kind, src, dest, fence_id, item_id, /*hold=*/true);
      return dest;
    } catch (...) {
      bool name_taken_meanwhile = platform::path_occupied(dest) && platform::path_occupied(src);
      if (!name_taken_meanwhile || attempt >= kNameRaceRetries) throw;
    }
  }
}

std::string QuilletApp::_place_file(const std::string& src, const std::string& fence_id, const std::string& mode,
                                    const std::string& item_id) {
  if (mode == "reference") return src;
  std::string name = item_name(src);
  if (name.empty()) name = "item";
  try {
    if (mode == "move") return _move_into_store(src, fence_id, "add", item_id);
    std::string dir = _store_dir(fence_id);
    for (int attempt = 0;; ++attempt) {
      std::string dest = join_path(dir, unique_name(dir, name));
      try {
        platform::copy_file_no_replace(src, dest);
        return dest;
      } catch (...) {
        bool name_taken_meanwhile = platform::path_occupied(dest) && platform::path_occupied(src);
        if (!name_taken_meanwhile || attempt >= kNameRaceRetries) throw;
      }
    }
  } catch (const std::exception& e) {
    log_line("[fence] " + mode + " failed for " + src + ": " + e.what());
  }
  if (mode == "move") {
    // The file stays where it is; a copy under its plain name lets the fence
    // show it anyway.
    try {
      std::string plain = join_path(_store_dir(fence_id), name);
      if (!platform::path_occupied(plain)) {
        platform::copy_file_no_replace(src, plain);
        return plain;
      }
    } catch (const std::exception& e) {
      log_line("[fence] copy failed as well for " + src + ": " + e.what());
    } catch (...) {
      log_line("[fence] copy failed as well for " + src);
    }
  }
  return src;
}

void QuilletApp::_hide_items_into_fences() {
  for (const auto& f : fence_store_.all()) {
    for (const auto& it : f.items) {
      const std::string origin = it.origin.value_or("");
      const std::string& path = it.path;
      if (origin.empty() || path.empty()) continue;
      if (!platform::path_occupied(origin) || platform::path_occupied(path)) continue;
      try {
        make_parent_dirs(path);
        journaled_move("hide", origin, path, f.id, it.id, /*hold=*/false);
      } catch (const std::exception& e) {
        log_line("[fence] hide-on-start failed for " + origin + ": " + e.what());
      }
    }
  }
}

void QuilletApp::_restore_items_to_desktop(const std::function<void(const std::string&)>& report) {
  auto tell = [&](const std::string& line) {
    if (report) report(line);
  };
  for (const auto& f : fence_store_.all()) {
    for (const auto& it : f.items) {
      const std::string origin = it.origin.value_or("");
      const std::string& path = it.path;
      if (origin.empty() || path.empty()) continue;
      bool at_path = platform::path_occupied(path), at_origin = platform::path_occupied(origin);
      if (!at_path) {
        tell(at_origin ? "already on the desktop: " + origin : "missing: " + path);
        continue;
      }
      if (at_origin) {
        tell("left in the store: " + path + " (" + origin + " is taken)");
        continue;
      }
      try {
        make_parent_dirs(origin);
        journaled_move("exit", path, origin, f.id, it.id, /*hold=*/false);
        tell("moved back: " + path + " -> " + origin);
      } catch (const std::exception& e) {
        log_line("[fence] restore-on-exit failed for " + path + ": " + e.what());
        tell("left in the store: " + path + " (" + e.what() + ")");
      }
    }
  }
}

std::optional<std::string> QuilletApp::_restore_one_item(const Item& it) {
  const std::string& path = it.path;
  if (path.empty()) return std::nullopt;
  std::string origin = it.origin.value_or("");
  try {
    bool in_store = path_below(path, _store_root()).has_value();
    // A place inside Quillet's own folder is no place to give anything back
    // to; such an origin can only come from an older fault in the records.
    if (!origin.empty() && path_below(origin, APP_DIR)) origin.clear();
    if (origin.empty()) {
      if (!in_store) return std::nullopt;
      std::string name = item_name(path);
      origin = join_path(_desktop_folder(), name.empty() ? "item" : name);
    }
    if (!platform::path_occupied(path)) return std::nullopt;
    if (same_path(path, origin)) return std::nullopt;

    const std::string& item_id = it.id;
    std::string fence_id;
    fence_store_.read([&](const std::vector<Fence>& all) {
      for (const auto& f : all)
        for (const auto& other : f.items)
          if (other.id == item_id && other.path == path) fence_id = f.id;
    });
    make_parent_dirs(origin);
    std::string folder = utf8_path(fs_path(origin).parent_path());
    std::string name = item_name(origin);
    for (int attempt = 0;; ++attempt) {
      std::string dest = join_path(folder, unique_name(folder, name));
      try {
        journaled_move("remove", path, dest, fence_id, item_id, /*hold=*/true);
        return std::nullopt;
      } catch (...) {
        bool name_taken_meanwhile = platform::path_occupied(dest) && platform::path_occupied(path);
        if (!name_taken_meanwhile || attempt >= kNameRaceRetries) throw;
      }
    }
  } catch (const std::exception& e) {
    log_line(std::string("[fence] restore item failed: ") + e.what());
    return std::string(e.what());
  }
}

std::optional<std::string> QuilletApp::_item_path(const std::string& fence_id, const std::string& item_id) const {
  auto f = fence_store_.find(fence_id);
  if (!f) return std::nullopt;
  const Item* it = f->find_item(item_id);
  if (!it) return std::nullopt;
  return it->path;
}

}  // namespace quillet
