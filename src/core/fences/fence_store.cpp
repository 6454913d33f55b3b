/*
 * Holds the fence records in memory under mu_ and reads and writes them as the fences file. load
 * tries the fast text reader first and falls back to the JSON library, keeping each entry that
 * Fence::from_json accepts; a read that throws leaves no fences and sets unreadable_. save takes a
 * snapshot through text() and writes it under save_mu_, so two saves cannot interleave, then calls
 * the on_saved callback whether or not the write succeeded. Readers get copies or a callback run
 * under mu_, and every accessor takes mu_ for the whole of its work.
 */
#include "core/fences/fence_store.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "core/log.h"
#include "core/model/fences_text.h"
#include "core/model/keys.h"
#include "core/paths.h"
#include "core/state_file.h"
#include "platform/fs.h"

namespace quillet {

namespace {

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(fs_path(path), ec);
}

// What the fast reader leaves: any JSON text, read by the library, which also
// says why a text cannot be read.
Json parse_fences_file(const std::string& text) {
  Json data = Json::parse(text);
  if (!data.is_object()) throw std::runtime_error("fences.json does not hold an object");
  if (data.contains(key::fences) && !data[key::fences].is_array())
    throw std::runtime_error("the \"fences\" of fences.json is not a list");
  return data;
}

Json list_json(const std::vector<Fence>& fences) {
  Json list = Json::array();
  for (const auto& f : fences) list.push_back(f.to_json());
  Json doc = Json::object();
  doc[key::fences] = std::move(list);
  return doc;
}

}  // namespace

FenceStore::FenceStore(std::string file, RecoveryNotes& notes) : file_(std::move(file)), notes_(notes) {}

void FenceStore::load(const RecordDefaults& defaults) {
  std::vector<Fence> loaded;
  Json data = Json::object();
  bool unreadable = false;
  // A missing file, or a directory in its place, loads as an empty list with unreadable_ false.
  // The error_code overload reports such problems without throwing.
  if (is_regular_file(file_)) {
    try {
      const std::string text = read_state_file(file_);
      if (auto fences = fences_from_text(text, defaults))
        loaded = std::move(*fences);
      else
        data = parse_fences_file(text);
    } catch (const std::exception& e) {
      log_line(std::string("load_fences: ") + e.what());
      unreadable = true;
    }
  }
  // When the fast reader succeeded or the read threw, data is still the empty object, so this loop
  // adds nothing.
  for (const auto& entry : data.value(key::fences, Json::array()))
    if (auto fence = Fence::from_json(entry, defaults)) loaded.push_back(std::move(*fence));
  {
    // unreadable_ lives under save_mu_, not mu_. The two locks are taken one after the other here,
    // never nested.
    std::lock_guard save(save_mu_);
    unreadable_ = unreadable;
  }
  std::lock_guard lock(mu_);
  fences_ = std::move(loaded);
}

bool FenceStore::save() {
  bool saved = false;
  {
    // Snapshot and write under one lock so saves reach the disk in snapshot order.
    std::lock_guard save(save_mu_);
    // text() locks mu_ while save_mu_ is held, so the lock order is save_mu_ then mu_. Code
    // holding mu_ must never wait for save_mu_.
    auto snapshot = [this] { return text(); };
    saved = save_state_text(file_, "save_fences:", snapshot, unreadable_, notes_);
  }
  // This runs outside save_mu_, so the callback may itself trigger another save without
  // deadlocking.
  if (saved_) saved_();
  return saved;
}

void FenceStore::on_saved(std::function<void()> told) { saved_ = std::move(told); }

std::string FenceStore::text() const {
  Json doc;
  {
    std::lock_guard lock(mu_);
    // When the fast writer returns nothing, only the JSON tree is built under mu_. The dump
    // happens after the lock is released.
    if (auto written = fences_to_text(fences_)) return std::move(*written);
    doc = list_json(fences_);
  }
  // Text that is not UTF-8: the library's refusal, as the save reports it.
  return dump_pretty(doc);
}

bool FenceStore::unreadable() const {
  std::lock_guard save(save_mu_);
  return unreadable_;
}

std::vector<Fence> FenceStore::all() const {
  std::lock_guard lock(mu_);
  return fences_;
}

std::size_t FenceStore::size() const {
  std::lock_guard lock(mu_);
  return fences_.size();
}

std::optional<Fence> FenceStore::find(const std::string& fence_id) const {
  std::lock_guard lock(mu_);
  for (const auto& f : fences_)
    if (f.id == fence_id) return f;
  return std::nullopt;
}

bool FenceStore::contains(const std::string& fence_id) const {
  std::lock_guard lock(mu_);
  for (const auto& f : fences_)
    if (f.id == fence_id) return true;
  return false;
}

std::optional<Fence> FenceStore::resolve(const std::string& id_or_title) const {
  // An empty name matches nothing, even a fence whose id or title is empty.
  if (id_or_title.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  for (const auto& f : fences_)
    if (f.id == id_or_title) return f;
  // A title match is tried only after no id matched. With duplicate titles, the first fence in
  // list order wins.
  for (const auto& f : fences_)
    if (f.title == id_or_title) return f;
  return std::nullopt;
}

bool FenceStore::update(const std::string& fence_id, const std::function<void(Fence&)>& change) {
  std::lock_guard lock(mu_);
  for (auto& f : fences_) {
    // Only the first fence with this id is changed, and change runs with mu_ held.
    if (f.id == fence_id) {
      change(f);
      return true;
    }
  }
  return false;
}

void FenceStore::edit(const std::function<void(std::vector<Fence>&)>& change) {
  std::lock_guard lock(mu_);
  change(fences_);
}

void FenceStore::read(const std::function<void(const std::vector<Fence>&)>& look) const {
  std::lock_guard lock(mu_);
  look(fences_);
}

void FenceStore::add(Fence fence) {
  std::lock_guard lock(mu_);
  // The id is not checked against existing fences, so a duplicate id is appended.
  fences_.push_back(std::move(fence));
}

Json FenceStore::to_json() const {
  std::lock_guard lock(mu_);
  return list_json(fences_);
}

}  // namespace quillet
