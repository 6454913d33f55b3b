/*
 * Keeps an append-only log of file moves, one JSON line per intent or done mark, so that a later
 * start can tell which moves were never confirmed. begin writes an intent durably before the
 * caller moves anything, and done or settle_held append a done mark for the same ticket.
 * unfinished reads the file back and drops every intent whose ticket has a done mark. reset swaps
 * in an empty file once the open intents are settled. The mutex guards only the ticket counter and
 * the per-thread held lists; the appends themselves run outside it.
 */
#include "core/items/move_journal.h"

#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/fs.h"

namespace quillet {

MoveJournal::MoveJournal(std::string path) : path_(std::move(path)) {
  std::random_device rd;
  std::ostringstream prefix;
  // Two random draws in hex make each run's tickets distinct from earlier runs' in the same file,
  // since unfinished pairs done marks with intents purely by ticket text.
  prefix << std::hex << rd() << rd();
  ticket_prefix_ = prefix.str();
}

std::string MoveJournal::begin(MoveIntent intent) {
  {
    std::lock_guard lock(mu_);
    // Tickets run "<prefix>-1", "<prefix>-2", and so on; incrementing under the lock gives
    // concurrent callers distinct numbers.
    intent.ticket = ticket_prefix_ + "-" + std::to_string(++next_);
  }
  Json line = Json::object({{"op", "intent"},
                            {"ticket", intent.ticket},
                            {"kind", intent.kind},
                            {"src", intent.src},
                            {"dst", intent.dst},
                            {"fence", intent.fence_id},
                            {"item", intent.item_id}});
  // The leading newline ends any line a crash tore off half way, so this one
  // always parses on its own.
  platform::append_durably(path_, "\n" + dump_line(line) + "\n");
  return intent.ticket;
}

void MoveJournal::done(const std::string& ticket) noexcept {
  try {
    platform::append_durably(path_, "\n" + dump_line(Json::object({{"op", "done"}, {"ticket", ticket}})) + "\n");
  } catch (const std::exception& e) {
    log_line("[fence] journal: cannot note move " + ticket + " as done, the next start settles it: " + e.what());
  } catch (...) {
    log_line("[fence] journal: cannot note move " + ticket + " as done, the next start settles it");
  }
}

void MoveJournal::hold(const std::string& ticket) {
  std::lock_guard lock(mu_);
  // Keyed by thread id, so settle_held on one thread never marks another thread's moves done.
  held_[std::this_thread::get_id()].push_back(ticket);
}

void MoveJournal::settle_held() noexcept {
  std::vector<std::string> tickets;
  {
    std::lock_guard lock(mu_);
    auto it = held_.find(std::this_thread::get_id());
    if (it == held_.end()) return;
    // Taking the list under the lock and writing the marks after releasing it keeps slow disk
    // writes from blocking begin and hold on other threads.
    tickets.swap(it->second);
    held_.erase(it);
  }
  for (const auto& t : tickets) done(t);
}

std::vector<MoveIntent> MoveJournal::unfinished() const {
  std::vector<MoveIntent> intents;
  // No file means no open intents.
  if (!platform::path_occupied(path_)) return intents;
  std::ifstream in(fs_path(path_), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path_);
  std::set<std::string> finished;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty()) continue;
    // A line a crash tore off half way parses as nothing and is passed over.
    Json line = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!line.is_object()) continue;
    auto field = [&](const char* key) {
      auto it = line.find(key);
      return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // An intent lacking src or dst is dropped, and a done mark whose ticket matches no intent is
    // harmless.
    if (field("op") == "done") {
      finished.insert(field("ticket"));
    } else if (field("op") == "intent" && !field("src").empty() && !field("dst").empty()) {
      intents.push_back({field("ticket"), field("kind"), field("src"), field("dst"), field("fence"), field("item")});
    }
  }
  // bad() reports a read error, not the normal end of file.
  if (in.bad()) throw std::runtime_error("cannot read " + path_);
  std::vector<MoveIntent> open;
  for (auto& i : intents)
    if (!finished.count(i.ticket)) open.push_back(std::move(i));
  return open;
}

void MoveJournal::reset() {
  std::string tmp = path_ + ".new";
  // Clears a leftover .new from an earlier failed reset; if the replace throws, the temporary is
  // removed and the old journal stays as it was.
  platform::remove_file_quietly(tmp);
  platform::write_new_file_synced(tmp, "");
  try {
    platform::replace_file_durably(tmp, path_);
  } catch (...) {
    platform::remove_file_quietly(tmp);
    throw;
  }
}

}  // namespace quillet
