/*
 * Holds the built-in message table for English and Traditional Chinese and turns a message key
 * into user-facing text. translate picks the language's map, falls back to English for a key that
 * map lacks, and finally falls back to the key itself. When values are given, it passes the
 * template to fill_template. fill_template scans the template once, copying plain characters,
 * turning doubled braces into single ones and replacing each {name} with its value. On any
 * malformed brace or unknown name it gives up, and translate then returns the unfilled template
 * rather than failing.
 */
#include "core/messages.h"

namespace quillet {

namespace {

// Where users get Claude Code when the assistant cannot find it.
#define CLAUDE_DOWNLOAD_URL "https://docs.anthropic.com/en/docs/claude-code/setup"

// Keyed by exact language code, then message key. Every key should appear under "en", because
// translate uses that map for any key a language lacks and shows the bare key only when English
// lacks it too. Placeholder names inside a template must match the names callers pass, or the
// message is shown unfilled.
const MessageTable kTable = {
    {"en",
     {
         {"tray.show", "Show window"},
         {"tray.new_fence", "New fence"},
         {"tray.toggle_all", "Show / hide all fences"},
         {"tray.quit", "Quit"},
         {"hint.claude.not_found",
          "Cannot find claude executable. Please install Claude Code first: " CLAUDE_DOWNLOAD_URL},
         {"hint.claude.version_fail", "Failed to run claude --version: {err}"},
         {"hint.claude.not_logged_in",
          "Not signed in to Claude Code. Please run `claude` in a terminal and follow the browser flow to sign in."},
         {"err.claude_not_found", "Cannot find claude executable, please install Claude Code first."},
         {"err.claude_timeout", "Claude response timed out ({n} seconds)."},
         {"err.claude_exec_fail", "Failed to execute claude: {err}"},
         {"err.no_terminal", "No terminal program was found (x-terminal-emulator). Run `{exe} login` in a terminal."},
         {"err.claude_output_too_large",
          "claude wrote more than {mb} MB without finishing, so Quillet stopped it. Try again, or start a new "
          "conversation."},
         {"err.deepseek_no_key",
          "DeepSeek API key is not set. Open Settings and enter your API key under the DeepSeek backend."},
         {"err.ai_exe.bad_name", "Invalid executable name: {name}"},
         {"claude.report_err", "claude reported an error"},
         {"err.api.auth",
          "Authentication failed (HTTP {status}). Your {provider} API key may be invalid — in DeepSeek mode, "
          "please check ANTHROPIC_AUTH_TOKEN inside deepseek-settings.json; for Anthropic, run `claude login` again."},
         {"err.api.balance",
          "Insufficient balance (HTTP 402). Your {provider} account is out of credit — please top up at {provider} "
          "before retrying."},
         {"err.api.ratelimit",
          "Rate limit reached (HTTP 429). Wait a moment and retry, or check your {provider} account quota."},
         {"err.api.server",
          "{provider} server error (HTTP {status}). This is not caused by your input — please retry in a moment."},
         {"err.api.generic", "{provider} API error (HTTP {status})."},
         {"err.api.raw_label", "Original error"},
         {"fence.default_title", "New Fence"},
         {"err.fence_not_found", "Fence not found"},
         {"err.item_not_found", "Item not found"},
         {"err.item_delete_failed", "The item could not be moved to the Recycle Bin, so it stays in the fence"},
         {"err.give_back_failed", "“{name}” could not be put back on the desktop, so it stays in the fence: {err}"},
         {"err.fence_keeps_items",
          "The fence was not deleted: {n} item(s) could not be put back on the desktop and stay in it. {err}"},
         {"err.bad_name", "A name or path contains control characters (such as a line break or NUL) and cannot be used."},
         {"err.name_not_storable",
          "“{name}” has a name that is not valid Unicode text, so Quillet cannot keep track of it. Rename it and try "
          "again."},
         {"err.path_in_data", "“{name}” belongs to Quillet's own data folder and cannot be put in a fence."},
         {"err.holds_desktop", "“{name}” holds your desktop or Quillet's data, so it cannot be moved into a fence."},
         {"err.place_failed", "“{name}” could not be moved into the fence: {err}"},
         {"err.stopping", "Quillet is closing, so nothing was moved."},
         {"err.action_outside_desktop",
          "“{name}” is neither on the desktop nor in a fence, so the assistant may not move it."},
         {"err.settings_unreadable",
          "{file} could not be read ({err}), so Quillet left it as it is. Correct or remove it, then try again."},
         {"err.bad_color", "“{color}” is not a fence colour: use \"#RRGGBB\" or \"none\"."},
         {"err.drop_not_found",
          "“{name}” was not found on the desktop and its content did not come with the drop, so nothing was added "
          "for it."},
         {"err.drop_ambiguous",
          "More than one desktop folder holds “{name}”, so Quillet cannot tell which one was dropped. Drag it from "
          "its folder's window, or use Add files."},
         {"err.save_failed",
          "Quillet could not save {file} ({err}). The change is kept for now and saved again with the next change."},
         {"fence.recovered_title", "Recovered"},
         {"msg.recovered_items",
          "{n} item(s) were found in Quillet's store without a fence; they are in the fence “{title}” now."},
         {"msg.bad_file_set_aside",
          "{file} could not be read, so Quillet started without it and kept the old file as {saved} in the data "
          "folder."},
         {"msg.items_added", "Added {n} item(s)"},
         {"msg.no_valid_items", "No valid items to add"},
         {"msg.fence_created", "Created fence \"{title}\""},
         {"msg.fence_renamed", "Renamed fence to \"{title}\""},
         {"msg.fence_deleted", "Deleted fence \"{title}\""},
         {"msg.fence_updated", "Fence updated"},
         {"msg.unknown_action", "Unknown action: {type}"},
     }},
    {"zh-Hant",
     {
         {"tray.show", "顯示視窗"},
         {"tray.new_fence", "新增桌面框"},
         {"tray.toggle_all", "顯示 / 隱藏所有框"},
         {"tray.quit", "完全退出"},
         {"hint.claude.not_found", "找不到 claude 執行檔。請先安裝 Claude Code：" CLAUDE_DOWNLOAD_URL},
         {"hint.claude.version_fail", "執行 claude --version 失敗：{err}"},
         {"hint.claude.not_logged_in", "尚未登入 Claude Code。請在終端機執行 `claude` 並依瀏覽器流程登入。"},
         {"err.claude_not_found", "找不到 claude 執行檔，請先安裝 Claude Code。"},
         {"err.claude_timeout", "Claude 回應逾時（{n} 秒）。"},
         {"err.claude_exec_fail", "執行 claude 失敗：{err}"},
         {"err.no_terminal", "找不到終端機程式（x-terminal-emulator）。請在終端機執行 `{exe} login`。"},
         {"err.claude_output_too_large", "claude 輸出超過 {mb} MB 仍未結束，Quillet 已將它停止。請再試一次，或開始新的對話。"},
         {"err.deepseek_no_key", "尚未設定 DeepSeek API 金鑰。請開啟設定並於 DeepSeek 後端輸入金鑰。"},
         {"err.ai_exe.bad_name", "執行檔名稱不合法：{name}"},
         {"claude.report_err", "claude 回報錯誤"},
         {"err.api.auth",
          "驗證失敗（HTTP {status}）。{provider} API 金鑰可能無效 — DeepSeek 模式請檢查 deepseek-settings.json 內的 "
          "ANTHROPIC_AUTH_TOKEN；Anthropic 模式請執行 `claude login` 重新登入。"},
         {"err.api.balance", "餘額不足（HTTP 402）。{provider} 帳號額度已用完 — 請至 {provider} 後台儲值後再試。"},
         {"err.api.ratelimit", "達到速率/額度上限（HTTP 429）。請稍候再試，或檢查 {provider} 帳號額度。"},
         {"err.api.server", "{provider} 伺服器錯誤（HTTP {status}）。這不是你的操作造成的 — 請稍候再試。"},
         {"err.api.generic", "{provider} API 錯誤（HTTP {status}）。"},
         {"err.api.raw_label", "原始錯誤"},
         {"fence.default_title", "新框"},
         {"err.fence_not_found", "找不到桌面框"},
         {"err.item_not_found", "找不到項目"},
         {"err.item_delete_failed", "無法將項目移到資源回收筒，項目仍保留在框中"},
         {"err.give_back_failed", "無法將「{name}」放回桌面，項目仍保留在框中：{err}"},
         {"err.fence_keeps_items", "框未刪除：有 {n} 個項目無法放回桌面，仍保留在框中。{err}"},
         {"err.bad_name", "名稱或路徑含有控制字元（例如換行或 NUL），無法使用。"},
         {"err.name_not_storable", "「{name}」的名稱不是有效的 Unicode 文字，Quillet 無法記錄它。請重新命名後再試。"},
         {"err.path_in_data", "「{name}」屬於 Quillet 自己的資料夾，不能放進框中。"},
         {"err.holds_desktop", "「{name}」包含你的桌面或 Quillet 的資料，不能移進框中。"},
         {"err.place_failed", "無法將「{name}」移進框中：{err}"},
         {"err.stopping", "Quillet 正在結束，沒有移動任何項目。"},
         {"err.action_outside_desktop", "「{name}」不在桌面上，也不在任何框中，助理不能移動它。"},
         {"err.settings_unreadable", "無法讀取 {file}（{err}），Quillet 沒有更動它。請修正或移除該檔後再試。"},
         {"err.bad_color", "「{color}」不是有效的框顏色：請用 \"#RRGGBB\" 或 \"none\"。"},
         {"err.drop_not_found", "桌面上找不到「{name}」，拖放時也沒有帶來它的內容，因此沒有為它加入任何項目。"},
         {"err.drop_ambiguous", "有不只一個桌面資料夾含有「{name}」，Quillet 無法判斷拖放的是哪一個。請從它所在資料夾的視窗拖曳，或使用「新增檔案」。"},
         {"err.save_failed", "Quillet 無法儲存 {file}（{err}）。變更暫時保留，會在下次變更時再次儲存。"},
         {"fence.recovered_title", "已找回"},
         {"msg.recovered_items", "在 Quillet 的存放區找到 {n} 個不屬於任何框的項目，已放進「{title}」框。"},
         {"msg.bad_file_set_aside", "無法讀取 {file}，Quillet 已在沒有它的情況下啟動，並將舊檔保留為資料夾中的 {saved}。"},
         {"msg.items_added", "已新增 {n} 個項目"},
         {"msg.no_valid_items", "沒有可新增的有效項目"},
         {"msg.fence_created", "已建立框「{title}」"},
         {"msg.fence_renamed", "已改名為「{title}」"},
         {"msg.fence_deleted", "已刪除框「{title}」"},
         {"msg.fence_updated", "已更新桌面框"},
         {"msg.unknown_action", "未知的動作：{type}"},
     }},
};

}  // namespace

// Returns the namespace-scope table by reference. It is built during static initialisation, so
// code in another file running from its own static constructor could reach it before it exists.
const MessageTable& PY_I18N() { return kTable; }

// Builds a new string in a single left-to-right pass. Example: "Renamed to {title} {{x}}" with
// {"title","Box"} gives "Renamed to Box {x}". It returns nothing for a "{" with no later "}", a
// "{" inside a name, a stray single "}" or a name with no value. An empty "{}" is looked up as the
// empty name.
std::optional<std::string> fill_template(const std::string& text,
                                         const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '{') {
      // A doubled opening brace is a literal brace; checking it first keeps "{{" from ever
      // starting a placeholder.
      if (i + 1 < text.size() && text[i + 1] == '{') {
        out.push_back('{');
        ++i;
        continue;
      }
      // The placeholder runs to the first closing brace; with none the template is malformed.
      auto close = text.find('}', i + 1);
      if (close == std::string::npos) return std::nullopt;
      std::string name = text.substr(i + 1, close - i - 1);
      // Catches an unescaped "{" inside a name: "{a{b}" would otherwise be looked up as the name
      // "a{b".
      if (name.find('{') != std::string::npos) return std::nullopt;
      const std::string* value = nullptr;
      // The search does not stop at the first match, so when a name is given twice the last pair
      // wins.
      for (const auto& [k, v] : values)
        if (k == name) value = &v;
      if (!value) return std::nullopt;
      out += *value;
      // Jumps to the closing brace; the loop's ++i then steps past it.
      i = close;
    } else if (c == '}') {
      // A doubled closing brace is a literal brace; a single one outside a placeholder has no
      // meaning and fails the whole fill.
      if (i + 1 < text.size() && text[i + 1] == '}') {
        out.push_back('}');
        ++i;
        continue;
      }
      return std::nullopt;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The language lookup is exact, so an unknown code such as "fr", or a differently cased "zh-hant",
// reads the English map. Key lookup then tries the chosen map, then English, then keeps the key,
// so a missing translation still shows something.
std::string translate(const std::string& lang, const std::string& key, const MessageValues& values) {
  const auto& table = PY_I18N();
  // table.at would throw std::out_of_range if "en" were missing; every path below depends on that
  // map existing.
  const auto& fallback = table.at("en");
  auto lang_it = table.find(lang);
  const auto& messages = lang_it == table.end() ? fallback : lang_it->second;
  std::string text = key;
  if (auto it = messages.find(key); it != messages.end()) {
    text = it->second;
  } else if (auto f = fallback.find(key); f != fallback.end()) {
    text = f->second;
  }
  // Without values the template comes back as stored, with placeholders and doubled braces left
  // in. For example, translate("en", "msg.items_added") gives "Added {n} item(s)".
  if (values.empty()) return text;
  auto filled = fill_template(text, values);
  // A failed fill returns the raw template, not the key, so a caller passing a wrong placeholder
  // name still gets readable text with the braces visible.
  return filled ? *filled : text;
}

}  // namespace quillet
