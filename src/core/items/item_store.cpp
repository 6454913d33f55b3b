// Moving desktop items into the store and back: placing a file in a fence,
// giving one back, and the start and exit passes that keep the desktop whole
// whenever the program is not running. Every move of a user's file goes through
// journaled_move, so a crash between the move and the save is settled at the
// next start (move_journal.cpp), and no move ever replaces what is already at
// its destination.
#include "core/items/item_store.h"

#include <filesystem>

#include "core/items/item_names.h"
#include "core/log.h"
#include "core/items/path_identity.h"
#include "core/paths.h"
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

ItemStore::ItemStore(ItemStoreSetup setup)
    : app_dir_(std::move(setup.app_dir)),
      fences_(*setup.fences),
      notes_(*setup.notes),
      text_(std::move(setup.text)),
      journal_(join_path(app_dir_, "moves.journal")) {}

std::string ItemStore::text(const std::string& key, const MessageValues& values) const {
  return text_ ? text_(key, values) : key;
}

std::string ItemStore::root() const { return join_path(app_dir_, "store"); }

// In the program's own spelling ("/" on Windows too), since it can end up in
// a record as an item's origin.
std::string ItemStore::desktop_folder() const { return utf8_path(fs_path(platform::desktop_for_items_without_origin())); }

std::optional<std::string> ItemStore::resolve_input_path(const Json& p) const {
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
  std::vector<std::string> dirs = scanner_ ? scanner_->desktop_dirs() : platform::user_desktop_dirs();
  for (const auto& dir : dirs) {
    std::string candidate = join_path(dir, name);
    if (platform::path_occupied(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string ItemStore::fence_dir(const std::string& fence_id) const {
  // Ids come from fences.json, which anyone can edit: an id with a separator
  // or a dot-name would put the user's files outside the store.
  if (fence_id.empty() || fence_id == "." || fence_id == ".." ||
      fence_id.find_first_of("/\\") != std::string::npos || fence_id.find(':') != std::string::npos)
    throw std::runtime_error("not a usable fence id for the store: \"" + fence_id + "\"");
  std::string dir = utf8_path(fs_path(join_path(root(), fence_id)).lexically_normal());
  fs::create_directories(fs_path(dir));
  return dir;
}

void ItemStore::journaled_move(const std::string& kind, const std::string& src, const std::string& dst,
                               const std::string& fence_id, const std::string& item_id, bool hold) {
  std::string ticket = journal_.begin({"", kind, src, dst, fence_id, item_id});
  try {
    platform::move_no_replace(src, dst);
  } catch (...) {
    // A failed move leaves the source where it was; if it somehow did not,
    // the intent stays open for the next start to settle.
    if (platform::path_occupied(src)) journal_.done(ticket);
    throw;
  }
  if (hold) journal_.hold(ticket);
  else journal_.done(ticket);
}

std::string ItemStore::move_into_store(const std::string& src, const std::string& fence_id, const std::string& kind,
                                        const std::string& item_id) {
  std::string name = item_name(src);
  if (name.empty()) name = "item";
  std::string dir = fence_dir(fence_id);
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

std::string ItemStore::place_file(const std::string& src, const std::string& fence_id, const std::string& mode,
                                  const std::string& item_id) {
  if (mode == "reference") return src;
  std::string name = item_name(src);
  if (name.empty()) name = "item";
  try {
    if (mode == "move") return move_into_store(src, fence_id, "add", item_id);
    std::string dir = fence_dir(fence_id);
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
      std::string plain = join_path(fence_dir(fence_id), name);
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

void ItemStore::hide_items_into_fences() {
  for (const auto& f : fences_.all()) {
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

void ItemStore::restore_to_desktop(const std::function<void(const std::string&)>& report) {
  auto tell = [&](const std::string& line) {
    if (report) report(line);
  };
  for (const auto& f : fences_.all()) {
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

std::optional<std::string> ItemStore::give_back(const Item& it) {
  const std::string& path = it.path;
  if (path.empty()) return std::nullopt;
  std::string origin = it.origin.value_or("");
  try {
    bool in_store = path_below(path, root()).has_value();
    // A place inside Quillet's own folder is no place to give anything back
    // to; such an origin can only come from an older fault in the records.
    if (!origin.empty() && path_below(origin, app_dir_)) origin.clear();
    if (origin.empty()) {
      if (!in_store) return std::nullopt;
      std::string name = item_name(path);
      origin = join_path(desktop_folder(), name.empty() ? "item" : name);
    }
    if (!platform::path_occupied(path)) return std::nullopt;
    if (same_path(path, origin)) return std::nullopt;

    const std::string& item_id = it.id;
    std::string fence_id;
    fences_.read([&](const std::vector<Fence>& all) {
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

std::optional<std::string> ItemStore::item_path(const std::string& fence_id, const std::string& item_id) const {
  auto f = fences_.find(fence_id);
  if (!f) return std::nullopt;
  const Item* it = f->find_item(item_id);
  if (!it) return std::nullopt;
  return it->path;
}

bool ItemStore::holds_desktop_or_data(const std::string& source) const {
  std::vector<std::string> guarded = scanner_ ? scanner_->desktop_dirs() : platform::user_desktop_dirs();
  guarded.push_back(app_dir_);
  guarded.push_back(desktop_folder());
  for (const auto& dir : guarded)
    if (holds_or_is(source, dir)) return true;
  return false;
}

std::vector<std::pair<Item, std::string>> ItemStore::give_back_all(const std::vector<Item>& items) {
  std::vector<std::pair<Item, std::string>> kept;
  for (const auto& it : items)
    if (auto error = give_back(it)) kept.emplace_back(it, *error);
  return kept;
}

bool ItemStore::save_after_moves() {
  // The save snapshots the records after this thread changed them, so once it
  // is on the disk every move this thread holds is recorded there.
  if (!fences_.save()) return false;
  journal_.settle_held();
  return true;
}

}  // namespace quillet
