// What the assistant is told before every message: the system prompt built
// from the rule documents beside the program, and on request a plain-text
// snapshot of the fences and the desktop appended to the user's message.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/assistant/assistant.h"
#include "core/assistant/util.h"
#include "core/log.h"
#include "core/model/ids.h"
#include "core/paths.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// The first two files are read from rules_dir_; the runtime file is what
// write_runtime_system_prompt writes.
const char* const kRulesFile = "claude規範提示詞.md";
const char* const kIndexFile = "架構說明目錄.md";
const char* const kRuntimeFile = "_runtime_system_prompt.md";

// The opening is shared by the full prompt and the short prompt.
const std::string kOpening =
    "你正在透過 Claude Code CLI 為 Quillet（把桌面檔案、資料夾與捷徑收進可調整的半透明桌面框、"
    "讓桌面保持整齊的桌面整理工具）的使用者提供協助。";

// The separator goes only between parts, so no parts gives "" and one part gives it unchanged.
std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Names and titles as one line of the snapshot: a file name with a line break
// (or any other control character) must never read as a line of its own,
// where it could pass for a fence or a desktop item that is not there.
std::string one_line(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char code[12];
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      // Other C0 control bytes and DEL become \xNN, e.g. 0x1B becomes "\x1B".
      std::snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned char>(text[++i]));
      out += code;
    } else {
      // Every other byte, including the rest of multi-byte UTF-8, is copied unchanged.
      out += static_cast<char>(c);
    }
  }
  return out;
}

// JSON values are turned into text first, then escaped the same way.
std::string one_line(const Json& v) { return one_line(to_text(v)); }

}  // namespace

// A missing or unreadable file gives "", and only a failed read is logged; callers treat empty as
// absent.
std::string Assistant::read_text_safe(const std::string& path) {
  if (!assistant::is_file(path)) return "";
  try {
    return quillet::read_file(path);
  } catch (const std::exception& e) {
    log_line("[claude] read " + path + " failed: " + e.what());
    return "";
  }
}

// Looks up the "language" setting in LANG_NAME_FOR_AI, noting the "en" entry in the same pass. An
// unknown code is still quoted, but is named with the English entry.
std::string Assistant::language_directive() {
  std::string code = to_text(host_.setting("language"));
  // A language without a name of its own is named as English.
  std::string name, english;
  for (const auto& [c, n] : LANG_NAME_FOR_AI) {
    if (c == code) name = n;
    if (c == "en") english = n;
  }
  if (name.empty()) name = english;
  return "【回答語言】使用者目前的介面語系是 `" + code + "`。請**預設用 " + name +
         " 回覆**;這條規則**優先於 `claude規範提示詞.md`"
         " 與架構文件內任何其他關於語言的舊指示**。若使用者改用其他語言提問,或明確要求切換,"
         "就跟著切到使用者偏好的語言。技術名詞、檔名、路徑可保留原文。本指令僅針對你的回覆語言,不影響其他規範。";
}

// Writes the rules and index blocks to the runtime file, trying rules_dir_ and then data_dir_.
// Returns the folder and the bare file name of the first write that succeeds. Returns two nullopts
// when both files are empty or no folder can be written, and claude_send then sends the full
// prompt inline.
std::pair<std::optional<std::string>, std::optional<std::string>> Assistant::write_runtime_system_prompt() {
  std::string rules = read_text_safe(join_path(rules_dir_, kRulesFile));
  std::string index = read_text_safe(join_path(rules_dir_, kIndexFile));
  std::vector<std::string> blocks;
  if (!rules.empty()) blocks.push_back(std::string("===== ") + kRulesFile + " =====\n" + rules);
  if (!index.empty()) blocks.push_back(std::string("===== ") + kIndexFile + " =====\n" + index);
  if (blocks.empty()) return {std::nullopt, std::nullopt};
  std::string text = join(blocks, "\n\n");
  for (const std::string& folder : {rules_dir_, data_dir_}) {
    try {
      fs::create_directories(fs_path(folder));
      std::string path = join_path(folder, kRuntimeFile);
      // new_id keeps temporary files from simultaneous writers apart; the rename replaces the
      // target in one step, so a reader never sees half a file.
      std::string tmp = path + "." + new_id() + ".tmp";
      {
        std::ofstream out(fs_path(tmp), std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + tmp);
        out << text;
        out.close();
        // Checking again after close catches errors that appear only when the data is flushed.
        if (!out) throw std::runtime_error("cannot write " + tmp);
      }
      std::error_code ec;
      fs::rename(fs_path(tmp), fs_path(path), ec);
      if (ec) {
        // A failed rename removes the temporary file and moves on to the next folder.
        fs::remove(fs_path(tmp), ec);
        throw std::runtime_error("cannot write " + path);
      }
      return {folder, std::string(kRuntimeFile)};
    } catch (const std::exception& e) {
      log_line("[claude] cannot write the runtime prompt in " + folder + ": " + e.what());
      continue;
    }
  }
  return {std::nullopt, std::nullopt};
}

// Unlike the runtime file, this always holds the opening and the language directive; with both
// documents missing only those two blocks remain.
std::string Assistant::system_prompt() {
  std::vector<std::string> blocks;
  blocks.push_back(kOpening + "以下是你必須遵守的規範與專案架構索引；需要更細的內容時，可用 Read 工具讀取 " +
                   rules_dir_ + " 下的 詳細說明*.md 檔。");
  blocks.push_back(language_directive());
  std::string rules = read_text_safe(join_path(rules_dir_, kRulesFile));
  std::string index = read_text_safe(join_path(rules_dir_, kIndexFile));
  if (!rules.empty()) blocks.push_back(std::string("===== ") + kRulesFile + " =====\n" + rules);
  if (!index.empty()) blocks.push_back(std::string("===== ") + kIndexFile + " =====\n" + index);
  return join(blocks, "\n\n");
}

// runtime_file is a bare name that the CLI can reach because claude_send adds its folder with
// --add-dir.
std::string Assistant::short_system_prompt(const std::string& runtime_file) {
  return kOpening + "\n" + language_directive() + "\n" + "你的完整運作規則與架構索引在 add-dir 內的 `" + runtime_file +
         "` 檔案 —— **第一輪回覆前必須先用 Read 工具讀完它**,並把其中所有規則當作 system prompt "
         "一樣強制遵守。但上一段「回答語言」指令的優先序**高於 add-dir 內 .md 檔關於語言的任何舊指示**"
         "(只針對回覆語言,其他規範不變)。同一 session 不必再讀(--resume 會保留上下文)。\n" +
         "需要更細的內容時可額外讀取 " + rules_dir_ + " 下的 詳細說明*.md 等。";
}

// Builds three lists from the fences and the desktop scan, and every name passes through one_line.
// Each fence lists its first 30 item names, and the target fence is marked. Each category lists up
// to 40 names; for example, 45 names show 40 plus "...(+5)". Then come up to 200 scanned entries
// as type|category|path.
std::string Assistant::build_context(const Json& target_fence_id) {
  std::vector<std::string> lines;
  lines.push_back("----- 目前的桌面框 -----");
  const std::vector<Fence> all = host_.fences();
  if (all.empty()) lines.push_back("(目前沒有任何桌面框)");
  std::string target = truthy(target_fence_id) ? to_text(target_fence_id) : "";
  for (const auto& f : all) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < f.items.size() && i < 30; ++i) names.push_back(one_line(f.items[i].name));
    // The mark needs an exact id match; a falsy target marks nothing.
    std::string mark = (!target.empty() && target == f.id) ? "  <= 使用者目前指定的目標框" : "";
    lines.push_back("- id=" + one_line(f.id) + " title=\"" + one_line(f.title) + "\" pos=(" + std::to_string(f.x) +
                    "," + std::to_string(f.y) + ") size=(" + std::to_string(f.w) + "x" + std::to_string(f.h) +
                    ") hidden=" + (f.hidden ? "True" : "False") + " items=" + std::to_string(f.items.size()) + ": " +
                    join(names, ", ") + mark);
  }
  Json scanned = scanner_ ? scanner_->scan_desktop(300) : Json::array();
  // A missing scanner or a result that is not an array counts as an empty desktop.
  if (!scanned.is_array()) scanned = Json::array();
  Json summary = scanner_ ? scanner_->summarize(scanned) : Json::object();
  lines.push_back("\n----- 使用者桌面項目（依類型聚合）-----");
  if (scanned.empty()) lines.push_back("(桌面是空的)");
  if (summary.is_object()) {
    for (const auto& [category, names_json] : summary.items()) {
      std::vector<std::string> names;
      std::size_t total = names_json.is_array() ? names_json.size() : 0;
      for (std::size_t i = 0; i < total && i < 40; ++i) names.push_back(one_line(names_json[i]));
      std::string line = "[" + one_line(category) + "] (" + std::to_string(total) + ") " + join(names, ", ");
      if (total > 40) line += " ...(+" + std::to_string(total - 40) + ")";
      lines.push_back(line);
    }
  }
  lines.push_back("\n----- 桌面項目完整路徑（fence_add_items 動作要用這些精確路徑）-----");
  for (std::size_t i = 0; i < scanned.size() && i < 200; ++i) {
    const Json& it = scanned[i];
    // An entry that is not an object gives empty fields, i.e. the line "||".
    auto field = [&](const char* key) { return it.is_object() ? one_line(it.value(key, Json(""))) : ""; };
    lines.push_back(field("type") + "|" + field("category") + "|" + field("path"));
  }
  return "\n\n----- 桌面與框現況快照 -----\n" + join(lines, "\n") + "\n-----";
}

}  // namespace quillet
