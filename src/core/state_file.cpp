/*
 * Reads and writes the program's state files. A write goes to a temporary file with a unique name
 * beside the target, is forced to disk and is then renamed over the target, so the target holds
 * either its old or its new text. save_state_text is the one save path. When the caller's
 * unreadable flag is set, it first renames the current file aside under a fresh ".bad-" name and
 * adds a recovery note, then it writes the new text and reports the outcome to note_save for the
 * bridge call in progress.
 */
#include "core/state_file.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/items/item_names.h"
#include "core/log.h"
#include "core/model/ids.h"
#include "core/paths.h"
#include "core/save_outcome.h"
#include "platform/fs.h"

namespace quillet {

namespace {

// "20261213T053412Z": when a file was set aside, in a name every system accepts.
std::string utc_stamp() {
  using namespace std::chrono;
  // The time is floored to whole seconds first, so hh_mm_ss has no fraction to print and the
  // seconds field stays two digits.
  auto now = floor<seconds>(system_clock::now());
  auto day = floor<days>(now);
  year_month_day ymd{day};
  hh_mm_ss hms{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02ld%02ld%02ldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  return text;
}

}  // namespace

std::string read_state_file(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  // A string stream would copy the text twice; a file that changed size
  // since is still read to its end.
  std::error_code ec;
  const auto size = std::filesystem::file_size(fs_path(path), ec);
  // When the size cannot be learned, the buffer starts empty and the loop below reads the whole
  // file.
  std::string text(ec ? 0 : static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file that shrank after file_size was taken is cut to what was actually read.
  text.resize(static_cast<std::size_t>(in.gcount()));
  char more[4096];
  while (in && (in.read(more, sizeof more), in.gcount() > 0)) text.append(more, static_cast<std::size_t>(in.gcount()));
  // Reaching the end sets eofbit and failbit, which is normal here; only badbit means a read
  // error.
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return text;
}

void atomic_write_text(const std::string& path, std::string_view bytes) {
  // The new id in the name keeps two saves of the same file from sharing one temporary file.
  std::string tmp = path + "." + new_id() + ".tmp";
  try {
    platform::write_new_file_synced(tmp, bytes);
    platform::replace_file_durably(tmp, path);
  } catch (...) {
    platform::remove_file_quietly(tmp);
    throw;
  }
}

void atomic_write_json(const std::string& path, const Json& obj) { atomic_write_text(path, dump_pretty(obj)); }

void set_aside_unreadable(const std::string& file, const std::string& log_prefix, RecoveryNotes& notes) {
  // The file may hold the only record of where the user's items are: it is
  // kept under a name of its own before anything replaces it.
  if (!platform::path_occupied(file)) return;
  // The name is the file name plus ".bad-<stamp>"; if that name is taken, "-2", "-3" and so on are
  // tried until one is free.
  std::string base = file + ".bad-" + utc_stamp();
  std::string kept = base;
  for (int n = 2; platform::path_occupied(kept); ++n) kept = base + "-" + std::to_string(n);
  // A throw here reaches save_state_text before it clears `unreadable`, so that save fails and the
  // next save tries the set-aside again.
  platform::rename_no_replace(file, kept);
  log_line(log_prefix + " kept the unreadable " + item_name(file) + " as " + kept);
  notes.add({"msg.bad_file_set_aside", {{"file", item_name(file)}, {"saved", item_name(kept)}}});
}

bool save_state_file(const std::string& file, const std::string& log_prefix, const Json& doc, bool& unreadable,
                     RecoveryNotes& notes) {
  // Building the text inside a lambda means it is dumped only after the set-aside has succeeded.
  auto text = [&] { return dump_pretty(doc); };
  return save_state_text(file, log_prefix, text, unreadable, notes);
}

bool save_state_text(const std::string& file, const std::string& log_prefix,
                     const std::function<std::string()>& make_text, bool& unreadable, RecoveryNotes& notes) {
  const std::string name = item_name(file);
  try {
    if (unreadable) {
      set_aside_unreadable(file, log_prefix, notes);
      // The flag is cleared only after the old file has been kept aside.
      unreadable = false;
    }
    atomic_write_text(file, make_text());
    // note_save files "settings.json" under its settings slot and every other name under the
    // fences slot.
    note_save(name, std::nullopt);
    return true;
  } catch (const std::exception& e) {
    log_line(log_prefix + " " + e.what());
    // The system's error text reaches every open scope on this thread, where the bridge call can
    // report it to the user.
    note_save(name, std::string(e.what()));
    return false;
  }
}

}  // namespace quillet
