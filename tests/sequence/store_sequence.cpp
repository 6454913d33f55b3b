/*
 * Runs a seeded random walk of whole-program operations against a throwaway home, then checks that
 * no user file was lost, doubled or left in a stray place. World builds the folder tree, fills it
 * with files whose contents are each unique, and starts the app with a folder-backed bin and a
 * clipboard held in memory. random_step snapshots the fences, rolls a number from 0 to 99, and
 * sends the one bridge call or shell action that the roll selects. check then walks the whole root
 * on disk and matches each file's bytes against the known texts. Copy operations rewrite every new
 * copy with a fresh text, so each text keeps existing only once.
 */
#include "sequence/store_sequence.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/desktop_scan.h"
#include "core/items/item_names.h"
#include "core/paths.h"
#include "platform/fs.h"
#include "platform/headless/headless_services.h"

namespace quillet::sequence {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened yields an empty string, because the stream iterator ends at once.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates every missing parent folder first, so nested names such as Album/deep/b.jpg are written
// in one call; an existing file is truncated.
void write_all(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Matches whole path components only. With dir /r/bin, both /r/bin and /r/bin/x match but
// /r/binary does not, because the slash is appended before the prefix test at position 0.
bool under(const std::string& path, const std::string& dir) {
  return path == dir || path.rfind(dir + "/", 0) == 0;
}

// The clipboard and the recycle bin of the temporary home: the bin is a
// folder, so a binned file can still be found.
class SequenceShell : public ShellOps {
 public:
  explicit SequenceShell(std::string bin) : bin_(std::move(bin)) {}
  // Keeps the clipboard only in memory, so paste_files hands back exactly these paths and this cut
  // flag until the next copy.
  bool copy_files(const std::vector<std::string>& paths, bool cut) override {
    // copy_files, paste_files and delete_to_recycle all hold mu_, so a paste never sees a
    // half-written clipboard.
    std::lock_guard lock(mu_);
    clip_ = paths;
    cut_ = cut;
    return true;
  }
  std::pair<std::vector<std::string>, bool> paste_files() override {
    std::lock_guard lock(mu_);
    return {clip_, cut_};
  }
  // Moves each path into the bin folder under the name unique_name picks there, so check can still
  // find binned texts. A path whose item name is empty is binned as item. A failure on one path
  // makes the result false, but the remaining paths are still tried.
  bool delete_to_recycle(const std::vector<std::string>& paths) override {
    std::lock_guard lock(mu_);
    bool all = true;
    for (const auto& p : paths) {
      try {
        std::string name = item_name(p);
        platform::move_no_replace(p, join_path(bin_, unique_name(bin_, name.empty() ? "item" : name)));
      } catch (...) {
        all = false;
      }
    }
    return all;
  }
  // Reports success without opening anything.
  bool show_properties(const std::string&) override { return true; }

 private:
  std::mutex mu_;
  std::string bin_;
  std::vector<std::string> clip_;
  bool cut_ = false;
};

// Takes the generator output modulo the size; the caller must pass a non-empty vector.
template <class T>
const T& pick(const std::vector<T>& v, std::mt19937& rng) {
  return v[rng() % v.size()];
}

// Lists the direct children of each folder and skips any folder that cannot be opened. The sort
// makes the same seed pick the same path whatever order the directory yields.
std::vector<std::string> entries_of(const std::vector<std::string>& dirs) {
  std::vector<std::string> out;
  for (const auto& d : dirs) {
    std::error_code ec;
    for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An item record together with the id of the fence that holds it, so a step can address the item
// by both ids.
struct Stored {
  std::string fence_id;
  Json item;
};

// Flattens the items of all fences into one list, fence by fence, in stored order.
std::vector<Stored> stored_items(const Json& fences) {
  std::vector<Stored> out;
  for (const auto& f : fences)
    for (const auto& it : f["items"]) out.push_back({f["id"].get<std::string>(), it});
  return out;
}

std::vector<std::string> fence_ids(const Json& fences) {
  std::vector<std::string> out;
  for (const auto& f : fences) out.push_back(f["id"]);
  return out;
}

// Throws only when the bridge reports ok false. An operation that ran but refused still returns
// its result for the step to inspect, as the NUL step does with its ok field.
Json call(QuilletApp& app, const std::string& op, const Json& args) {
  BridgeReply reply = app.call(op, args);
  if (!reply.ok) throw std::runtime_error(op + " failed outright: " + reply.error);
  return reply.result;
}

// Standard padded base64, used to carry dropped contents through JSON. For "ab" (0x61 0x62), v is
// 0x616200, whose 6-bit groups 24, 22 and 8 give YWI, followed by one =.
std::string base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // The i + 2 < size bound keeps the loop inside the input. For empty input neither the loop nor
  // either tail branch runs, so the result is empty.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
  }
  if (bytes.size() - i == 1) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

// Only fixes the paths; nothing exists on disk until populate runs.
World::World(std::string r)
    : root(std::move(r)),
      real_home(root + "/real-home"),
      home(root + "/home"),
      desktop(home + "/Desktop"),
      public_desktop(root + "/public/Desktop"),
      elsewhere(root + "/elsewhere"),
      bin(root + "/bin"),
      real_data(root + "/real-data"),
      data(root + "/data") {}

// The third argument 1 overwrites existing values, and the change applies to the whole process.
void World::enter() const {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
}

// Meant for an empty root: create_directory_symlink throws if home or data already exists.
void World::populate(std::mt19937& rng) {
  for (const auto& d : {real_home + "/Desktop", public_desktop, elsewhere, bin, real_data})
    fs::create_directories(d);
  // The app is given home and data, which are links, while check walks the real folders beneath
  // root.
  fs::create_directory_symlink(real_home, home);
  fs::create_directory_symlink(real_data, data);
  // Each file holds a tag plus a random number, and the text is recorded in originals; check later
  // finds files by these exact bytes.
  auto text = [&](const std::string& tag) {
    std::string t = "original-" + tag + "-" + std::to_string(rng());
    originals.insert(t);
    return t;
  };
  const std::string real_desktop = real_home + "/Desktop";
  // Covers hidden files, names that differ only in case, a 255-byte name, a long multibyte name,
  // non-ASCII names and files inside nested folders.
  const std::vector<std::string> names = {
      "doc-0.txt", "doc-1.txt", "doc-2.txt", "notes", ".profile", "Report.txt", "report.txt",
      std::string(251, 'L') + ".txt",  // the longest name the file system takes
      [] {
        std::string s;
        for (int i = 0; i < 80; ++i) s += "長";
        return s + ".txt";
      }(),
      "報告.txt", "Ünïcödé.md", "Album/a.jpg", "Album/deep/b.jpg", "Notes.2024/n.txt"};
  for (const auto& n : names) write_all(real_desktop + "/" + n, text(n.substr(0, 12)));
  // A name that is not UTF-8: it can never be recorded, so it never moves.
  write_all(real_desktop + "/caf\xe9.txt", text("latin1"));
  write_all(public_desktop + "/shared.txt", text("shared"));
  write_all(public_desktop + "/Report.txt", text("public-report"));
  write_all(elsewhere + "/x-0.txt", text("x0"));
  write_all(elsewhere + "/x-1.txt", text("x1"));
  // One link to a folder (the real home) and one to a file elsewhere. check requires each link to
  // survive exactly once, as a link.
  fs::create_directory_symlink(real_home, real_desktop + "/home-link");
  fs::create_symlink(elsewhere + "/x-0.txt", real_desktop + "/doc-link");
  link_targets = {real_home, elsewhere + "/x-0.txt"};
  // Two empty fences with fixed ids give the first steps something to target.
  std::ofstream(real_data + "/fences.json") << R"({"fences":[{"id":"aaaaaaaa","title":"One"},{"id":"bbbbbbbb","title":"Two"}]})";
}

// Wires the app to a null native layer, placeholder icons, a scanner over both desktops and the
// folder-backed bin. It passes the linked data path, not the real one.
std::unique_ptr<QuilletApp> World::start() const {
  Platform p;
  p.make_native = [] { return std::make_unique<NullFenceNative>(); };
  p.make_icons = [](const std::string&) { return std::make_unique<PlaceholderIconExtractor>(); };
  std::vector<std::string> dirs{desktop, public_desktop};
  p.make_scanner = [dirs] { return std::make_unique<FolderDesktopScanner>([dirs] { return dirs; }); };
  p.make_shell = [b = bin] { return std::make_unique<SequenceShell>(b); };
  AppResources resources{"/nonexistent-module-dir", "<html></html>", "<html></html>"};
  return std::make_unique<QuilletApp>(std::move(p), resources, data);
}

// Re-reads the file on every call, so texts declared by a child that was later killed are still
// seen; blank lines are skipped.
std::set<std::string> World::declared() const {
  std::set<std::string> out;
  std::ifstream in(root + "/declared.txt");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

// Appends and flushes before the caller goes on, so the text is on disk before any file holding it
// can exist. A kill after this leaves a declared text with no file, which check accepts.
void World::declare(const std::string& text) const {
  std::ofstream(root + "/declared.txt", std::ios::app) << text << "\n" << std::flush;
}

// Judges only what is on disk. It gathers the recorded item paths and rejects any origin under the
// data folder, by either its link or its real name. Then it walks root, grouping regular files by
// contents and links by target, and requires each original and each link target exactly once, and
// each declared text at most once, at an allowed place. It returns the first problem as text.
std::optional<std::string> check(const World& w) {
  Json fences = Json::array();
  const std::string file = w.real_data + "/fences.json";
  // A missing fences.json counts as no fences, not as an error.
  if (fs::exists(file)) {
    try {
      fences = Json::parse(read_all(file)).at("fences");
    } catch (const std::exception& e) {
      return "fences.json does not parse: " + std::string(e.what());
    }
  }
  std::vector<std::string> recorded;
  for (const auto& f : fences)
    for (const auto& it : f.value("items", Json::array())) {
      recorded.push_back(platform::resolve_folders(it["path"].get<std::string>()));
      if (it.contains("origin")) {
        std::string origin = it["origin"];
        if (under(origin, w.data) || under(origin, w.real_data))
          return "an origin inside the data folder: " + it.dump();
      }
    }

  std::map<std::string, std::vector<std::string>> found, links;
  const std::set<std::string> declared = w.declared();
  std::error_code ec;
  // The error_code form ends the walk instead of throwing. Directory links are not followed by
  // default, so the planted links are seen as links and not walked into.
  for (fs::recursive_directory_iterator it(w.root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    if (it->is_symlink()) {
      if (path == w.home || path == w.data) continue;  // the home's own links
      std::string target = fs::read_symlink(it->path()).string();
      // read_symlink gives the target as written, so only links still naming a planted target are
      // counted.
      if (w.link_targets.count(target)) links[target].push_back(path);
    } else if (it->is_regular_file()) {
      std::string bytes = read_all(path);
      // Files are matched by their entire contents, so a moved or renamed file still counts as the
      // same original.
      if (w.originals.count(bytes) || declared.count(bytes)) found[bytes].push_back(path);
    }
  }
  // A file may sit on either desktop, in the folder elsewhere, in the bin, or under a recorded
  // path; anywhere else it counts as stranded.
  auto allowed = [&](const std::string& path) {
    if (under(path, w.real_home + "/Desktop") || under(path, w.public_desktop) || under(path, w.elsewhere) ||
        under(path, w.bin))
      return true;
    for (const auto& r : recorded)
      if (under(path, r)) return true;
    return false;
  };
  auto places = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& p : v) s += "\n    " + p;
    return s;
  };
  // Each original must be found exactly once: zero means it was lost, two means it was duplicated.
  for (const auto& t : w.originals) {
    const auto& at = found[t];
    if (at.size() != 1) return t + " exists " + std::to_string(at.size()) + " times:" + places(at);
    if (!allowed(at[0])) return t + " is stranded at " + at[0];
  }
  // A declared text may be missing, since its writer may have been killed first, but it may never
  // appear twice.
  for (const auto& t : declared) {
    const auto& at = found[t];
    if (at.size() > 1) return t + " exists " + std::to_string(at.size()) + " times:" + places(at);
    if (at.size() == 1 && !allowed(at[0])) return t + " is stranded at " + at[0];
  }
  for (const auto& t : w.link_targets) {
    const auto& at = links[t];
    if (at.size() != 1) return "the link to " + t + " exists " + std::to_string(at.size()) + " times:" + places(at);
    if (!allowed(at[0])) return "the link to " + t + " is stranded at " + at[0];
  }
  return std::nullopt;
}

// Each branch's upper bound on roll sets its share. A branch whose needs are unmet, such as no
// stored items or an empty desktop, falls through to a later one. For example, roll 30 adds a
// stored item, but with nothing stored it reaches the branch for roll < 38. With no fences the
// first branch always runs.
std::string random_step(QuilletApp& app, World& w, std::mt19937& rng, bool copies) {
  const Json fences = app.fence_store().to_json()["fences"];
  const std::vector<std::string> ids = fence_ids(fences);
  const std::vector<Stored> stored = stored_items(fences);
  const std::vector<std::string> on_desktop = entries_of({w.desktop, w.public_desktop});
  const unsigned roll = rng() % 100;
  auto some_fence = [&]() -> std::string { return ids.empty() ? "no-such" : pick(ids, rng); };

  if (roll < 8 || ids.empty()) {
    static const std::vector<std::string> titles{"Docs", "圖片", "Work", "", "  "};
    call(app, "fence_create", Json::array({Json{{"title", pick(titles, rng)}}}));
    return "fence_create";
  }
  if (roll < 26 && !on_desktop.empty()) {
    Json paths = Json::array();
    // Sends one to three picks, possibly repeated; about a third go as a bare name instead of a
    // full path.
    for (unsigned n = 1 + rng() % 3; n > 0; --n) {
      std::string p = pick(on_desktop, rng);
      paths.push_back(rng() % 3 == 0 ? item_name(p) : p);
    }
    std::string f = some_fence();
    call(app, "fence_add_items", Json::array({f, paths}));
    // The replace handler keeps dump from throwing on a name that is not UTF-8, such as the
    // planted one.
    return "fence_add_items " + f + " " + paths.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // Each copy gets a text of its own, so every text is one file again.
  auto relabel_copies = [&] {
    // known holds item ids from before the operation, so only records the operation created are
    // considered.
    std::set<std::string> known;
    for (const auto& s : stored) known.insert(s.item["id"].get<std::string>());
    for (const auto& s : stored_items(app.fence_store().to_json()["fences"])) {
      std::string p = s.item["path"];
      // Records with an origin, paths outside data/store and anything but a regular file are
      // skipped. Only store copies that hold a tracked text get rewritten.
      if (known.count(s.item["id"].get<std::string>()) || s.item.contains("origin")) continue;
      if (!under(p, w.data + "/store") || !fs::is_regular_file(fs::symlink_status(p))) continue;
      std::string bytes = read_all(p);
      if (!w.originals.count(bytes) && !w.declared().count(bytes)) continue;
      // The fresh text joins originals, so check then demands it exactly once while the source
      // keeps its old text.
      std::string fresh = "original-copy-" + std::to_string(rng());
      w.originals.insert(fresh);
      write_all(p, fresh);
    }
  };
  if (roll < 34 && !stored.empty()) {
    const Stored& s = pick(stored, rng);
    std::string f = some_fence();
    static const std::vector<std::string> modes{"move", "reference", "copy"};
    std::string mode = pick(modes, rng);
    // Without copies, a copy is turned into a move, so the killed child never leaves two files
    // with one text.
    if (mode == "copy" && !copies) mode = "move";
    // Half the moves go through the plain add call and half through the action path with an
    // explicit mode.
    if (mode == "move" && rng() % 2) {
      call(app, "fence_add_items", Json::array({f, Json::array({s.item["path"]})}));
    } else {
      call(app, "ai_apply_action", Json::array({Json{{"type", "fence_add_items"}, {"fence_id", f}, {"mode", mode},
                                                     {"paths", Json::array({s.item["path"]})}}}));
      if (mode == "copy") relabel_copies();
    }
    return "add stored " + s.item["path"].get<std::string>() + " from " + s.fence_id + " to " + f + " by " + mode;
  }
  if (roll < 38) {
    // Adds one of the two files outside the desktops; allowed accepts them in their folder or
    // under a recorded path.
    std::string p = w.elsewhere + (rng() % 2 ? "/x-0.txt" : "/x-1.txt");
    std::string f = some_fence();
    call(app, "fence_add_items", Json::array({f, Json::array({p})}));
    return "fence_add_items " + f + " " + p;
  }
  if (roll < 42) {
    // Folders that hold the desktop or the data, named directly, through links, and with a
    // trailing ./. Adding any of them must neither move it away nor leave a record of it.
    const std::vector<std::string> guarded{w.desktop,
                                           w.real_home + "/Desktop",
                                           w.home,
                                           w.real_home,
                                           w.data,
                                           w.real_data,
                                           w.real_data + "/fences.json",
                                           w.data + "/store",
                                           w.root,
                                           w.desktop + "/home-link/Desktop",
                                           w.real_home + "/Desktop/./"};
    std::string p = pick(guarded, rng);
    std::string mode = rng() % 2 || !copies ? "move" : "copy";
    // Only a path that existed beforehand must still exist; symlink_status counts a link as
    // present whatever its target.
    const bool there = fs::exists(fs::symlink_status(p));
    call(app, "ai_apply_action", Json::array({Json{{"type", "fence_add_items"}, {"fence_id", some_fence()},
                                                   {"mode", mode}, {"paths", Json::array({p})}}}));
    if (there && !fs::exists(fs::symlink_status(p)))
      throw std::runtime_error("a folder holding the desktop or the data was taken: " + p);
    // A record whose last name is Desktop also fails, which catches the desktop reached under
    // another spelling.
    for (const auto& s : stored_items(app.fence_store().to_json()["fences"]))
      if (s.item["path"] == p || item_name(s.item["path"].get<std::string>()) == "Desktop")
        throw std::runtime_error("a folder holding the desktop or the data was recorded: " + s.item.dump());
    return "add guarded " + p + " by " + mode;
  }
  if (roll < 54 && !stored.empty()) {
    const Stored& s = pick(stored, rng);
    call(app, "fence_remove_item", Json::array({s.fence_id, s.item["id"]}));
    return "fence_remove_item " + s.fence_id + " " + s.item["path"].get<std::string>();
  }
  if (roll < 58 && !stored.empty()) {
    // Includes blank, non-ASCII, newline and embedded-NUL names; the length-3 constructor keeps
    // the NUL.
    static const std::vector<std::string> names{"Budget", "  ", "新名字", std::string("a\nb"), std::string("x\0y", 3)};
    const Stored& s = pick(stored, rng);
    call(app, "item_rename", Json::array({s.fence_id, s.item["id"], pick(names, rng)}));
    return "item_rename";
  }
  if (roll < 63) {
    std::string f = some_fence();
    call(app, "fence_delete", Json::array({f}));
    return "fence_delete " + f;
  }
  if (roll < 68 && !stored.empty()) {
    const Stored& s = pick(stored, rng);
    call(app, "item_delete", Json::array({s.fence_id, s.item["id"]}));
    return "item_delete " + s.item["path"].get<std::string>();
  }
  if (roll < 78) {
    // A cut in one fence pasted in another, a cut in the file manager, or a copy.
    std::string f = some_fence();
    // Without copies every paste is a cut; with copies, about one in three is a copy.
    bool cut = !copies || rng() % 3 != 0;
    std::string what;
    if (!stored.empty() && rng() % 2) {
      const Stored& s = pick(stored, rng);
      call(app, cut ? "item_cut" : "item_copy", Json::array({s.fence_id, s.item["id"]}));
      what = s.item["path"];
    } else if (!on_desktop.empty()) {
      what = pick(on_desktop, rng);
      // Fills the shell clipboard directly, as a file manager would, rather than through a fence
      // item.
      app.shell().copy_files({what}, cut);
    } else {
      return "nothing to paste";
    }
    call(app, "fence_paste", Json::array({f}));
    // A copy paste adds store files with tracked texts, so they get fresh texts before check runs.
    if (!cut) relabel_copies();
    return std::string(cut ? "cut " : "copy ") + what + " and paste into " + f;
  }
  if (roll < 85) {
    std::string f = some_fence();
    Json files = Json::array();
    // Half the drops name a desktop entry with no data. The rest carry new bytes whose text is
    // declared before the call, and names drawn from dropped-0 to dropped-4 repeat, so clashes
    // occur.
    if (!on_desktop.empty() && rng() % 2) {
      std::string p = pick(on_desktop, rng);
      files.push_back(Json{{"name", item_name(p)}});
    } else {
      std::string fresh = "original-drop-" + std::to_string(rng());
      w.declare(fresh);
      files.push_back(Json{{"name", "dropped-" + std::to_string(rng() % 5) + ".txt"}, {"data", base64(fresh)}});
    }
    call(app, "fence_add_dropped", Json::array({f, files}));
    return "fence_add_dropped " + f + " " + files.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (roll < 91) {
    std::vector<std::string> paths;
    if (!on_desktop.empty()) paths.push_back(pick(on_desktop, rng));
    // A single drop may mix a desktop entry with a stored path.
    if (!stored.empty() && rng() % 2) paths.push_back(pick(stored, rng).item["path"]);
    if (paths.empty()) return "nothing to drop";
    std::string f = some_fence();
    app.item_ops().on_native_drop(f, paths);
    return "native drop on " + f + " of " + Json(paths).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (roll < 94) {
    // The length 11 keeps the NUL and the x after it. The step fails unless the reply has ok set
    // to false; a reply without ok counts as accepted, since value defaults to true.
    Json r = call(app, "fence_add_items", Json::array({some_fence(), Json::array({std::string("doc-0.txt\0x", 11)})}));
    if (r.value("ok", true)) throw std::runtime_error("a name with a NUL was taken");
    return "fence_add_items with a NUL";
  }
  // Only rolls of 94 and above reach this read-only call.
  return "a look at the overview: " + call(app, "get_overview_state", Json::array())["seq"].dump();
}

}  // namespace quillet::sequence
