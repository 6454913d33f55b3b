/*
 * Classifies desktop entries and lists the contents of the desktop folders that a supplied
 * callback names. An entry's type comes from its lowercased extension, otherwise from whether it
 * is a link or executable, and each type maps to a category. scan_desktop gathers entries from
 * every folder and sorts them by the category's place in desktop_categories(), then by lowercased
 * name. It keeps the first limit of them. summarize regroups such records into an object holding a
 * list of names per category.
 */
#include "core/desktop_scan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "core/items/item_names.h"
#include "core/paths.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Keys are stored lowercase with their leading dot, matching the lowercased extension
// classify_desktop_entry looks up.
const std::map<std::string, std::string>& type_by_extension() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    auto add = [&](const char* type, std::initializer_list<const char*> exts) {
      for (const char* e : exts) t[e] = type;
    };
    add("application", {".exe", ".msi", ".com", ".bat", ".cmd", ".appimage", ".sh", ".run", ".flatpakref"});
    add("shortcut", {".lnk", ".url", ".desktop", ".webloc"});
    add("document", {".txt", ".md", ".pdf", ".doc", ".docx", ".odt", ".rtf", ".xls", ".xlsx", ".ods", ".csv",
                     ".ppt", ".pptx", ".odp", ".htm", ".html", ".json", ".xml", ".epub", ".tex", ".log"});
    add("image", {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".svg", ".webp", ".tif", ".tiff", ".ico", ".heic",
                  ".psd", ".xcf", ".raw"});
    add("audio", {".mp3", ".wav", ".flac", ".ogg", ".oga", ".m4a", ".aac", ".opus", ".wma"});
    add("video", {".mp4", ".mkv", ".avi", ".mov", ".webm", ".wmv", ".m4v", ".flv", ".mpg", ".mpeg"});
    add("archive", {".zip", ".7z", ".rar", ".tar", ".gz", ".tgz", ".bz2", ".xz", ".zst", ".iso", ".deb", ".rpm"});
    return t;
  }();
  return table;
}

const std::map<std::string, std::string>& category_by_type() {
  static const std::map<std::string, std::string> table{
      {"folder", "Folders"},  {"application", "Applications"}, {"shortcut", "Shortcuts"},
      {"document", "Documents"}, {"image", "Images"},          {"audio", "Audio and video"},
      {"video", "Audio and video"}, {"archive", "Archives"},   {"file", "Other"}};
  return table;
}

// Names starting with a dot, and the two shell bookkeeping files compared ignoring case, are left
// out; an empty name is skipped as well.
bool hidden_from_desktop(const std::string& name) {
  if (name.empty() || name[0] == '.') return true;
  std::string l = lower(name);
  return l == "desktop.ini" || l == "thumbs.db";
}

// A category not in the list ranks after all of them: find returns end, so the rank equals the
// list size, 8.
std::size_t category_rank(const std::string& category) {
  const auto& order = desktop_categories();
  return static_cast<std::size_t>(std::find(order.begin(), order.end(), category) - order.begin());
}

}  // namespace

const std::vector<std::string>& desktop_categories() {
  static const std::vector<std::string> order{"Folders",   "Applications",    "Shortcuts", "Documents",
                                              "Images",    "Audio and video", "Archives",  "Other"};
  return order;
}

DesktopKind classify_desktop_entry(const std::string& name, bool is_folder, bool is_link, bool is_executable) {
  std::string type;
  if (is_folder) {
    type = "folder";
  } else {
    std::string ext = lower(split_extension(name).second);
    // The extension table wins over the link and executable flags: a symlink named notes.txt is a
    // document, not a shortcut.
    auto it = type_by_extension().find(ext);
    if (it != type_by_extension().end()) type = it->second;
    else if (is_link) type = "shortcut";
    else if (is_executable) type = "application";
    else type = "file";
  }
  // at() finds every type assigned above, since each one has an entry in category_by_type.
  return {type, category_by_type().at(type)};
}

FolderDesktopScanner::FolderDesktopScanner(DirsSource dirs) : dirs_(std::move(dirs)) {}

// Without a callback there are no folders, so the scan is empty.
std::vector<std::string> FolderDesktopScanner::desktop_dirs() { return dirs_ ? dirs_() : std::vector<std::string>{}; }

Json FolderDesktopScanner::scan_desktop(int limit) {
  struct Entry {
    std::size_t rank;
    std::string key;
    Json record;
  };
  std::vector<Entry> entries;
  for (const auto& dir : desktop_dirs()) {
    std::error_code ec;
    // skip_permission_denied and the error_code form keep an unreadable folder from throwing; it
    // is skipped, and an error mid-listing ends only that folder.
    fs::directory_iterator it(fs_path(dir), fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = utf8_path(it->path().filename());
      if (hidden_from_desktop(name)) continue;
      // Each query resets e2, so the exec flag is set only when the status call itself succeeded.
      std::error_code e2;
      bool link = it->is_symlink(e2);
      bool folder = it->is_directory(e2);
      auto perms = it->status(e2).permissions();
      bool exec = !e2 && (perms & fs::perms::owner_exec) != fs::perms::none;
      DesktopKind kind = classify_desktop_entry(name, folder, link, exec);
      Json rec = Json::object({{"name", name},
                               {"type", kind.type},
                               {"category", kind.category},
                               {"path", join_path(dir, name)}});
      // The sort key is the lowercased name, so "Zeta" sorts after "apple" within the same
      // category.
      entries.push_back({category_rank(kind.category), lower(name), std::move(rec)});
    }
  }
  // A stable sort keeps folder order for entries with equal rank and lowercased name, such as one
  // name in two desktop folders.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.key < b.key;
  });
  Json out = Json::array();
  for (auto& e : entries) {
    // A limit of zero or less gives an empty array.
    if (static_cast<long long>(out.size()) >= limit) break;
    out.push_back(std::move(e.record));
  }
  return out;
}

Json FolderDesktopScanner::summarize(const Json& entries) {
  std::vector<std::string> order;
  std::map<std::string, Json> groups;
  if (entries.is_array()) {
    for (const auto& e : entries) {
      if (!e.is_object()) continue;
      // A record without a truthy category is filed under Other; one without a name takes the name
      // derived from its path.
      std::string category = truthy(e.value("category", Json())) ? to_text(e["category"]) : "Other";
      std::string name = truthy(e.value("name", Json())) ? to_text(e["name"]) : item_name(to_text(e.value("path", Json(""))));
      // order records first appearance, so unknown categories all tie at the last rank and keep
      // their arrival order after the stable sort.
      if (!groups.count(category)) {
        order.push_back(category);
        groups[category] = Json::array();
      }
      groups[category].push_back(name);
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) { return category_rank(a) < category_rank(b); });
  Json out = Json::object();
  for (const auto& c : order) out[c] = std::move(groups[c]);
  return out;
}

}  // namespace quillet
