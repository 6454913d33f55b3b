#include "core/state_file.h"

#include <chrono>
#include <cstdio>

#include "core/items/item_names.h"
#include "core/log.h"
#include "core/model/ids.h"
#include "core/save_outcome.h"
#include "platform/fs.h"

namespace quillet {

namespace {

// "20261213T053412Z": when a file was set aside, in a name every system accepts.
std::string utc_stamp() {
  using namespace std::chrono;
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

void atomic_write_json(const std::string& path, const Json& obj) {
  std::string tmp = path + "." + new_id() + ".tmp";
  try {
    platform::write_new_file_synced(tmp, dump_pretty(obj));
    platform::replace_file_durably(tmp, path);
  } catch (...) {
    platform::remove_file_quietly(tmp);
    throw;
  }
}

void set_aside_unreadable(const std::string& file, const std::string& log_prefix, RecoveryNotes& notes) {
  // The file may hold the only record of where the user's items are: it is
  // kept under a name of its own before anything replaces it.
  if (!platform::path_occupied(file)) return;
  std::string base = file + ".bad-" + utc_stamp();
  std::string kept = base;
  for (int n = 2; platform::path_occupied(kept); ++n) kept = base + "-" + std::to_string(n);
  platform::rename_no_replace(file, kept);
  log_line(log_prefix + " kept the unreadable " + item_name(file) + " as " + kept);
  notes.add({"msg.bad_file_set_aside", {{"file", item_name(file)}, {"saved", item_name(kept)}}});
}

bool save_state_file(const std::string& file, const std::string& log_prefix, const Json& doc, bool& unreadable,
                     RecoveryNotes& notes) {
  const std::string name = item_name(file);
  try {
    if (unreadable) {
      set_aside_unreadable(file, log_prefix, notes);
      unreadable = false;
    }
    atomic_write_json(file, doc);
    note_save(name, std::nullopt);
    return true;
  } catch (const std::exception& e) {
    log_line(log_prefix + " " + e.what());
    note_save(name, std::string(e.what()));
    return false;
  }
}

}  // namespace quillet
