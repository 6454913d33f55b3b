/*
 * Builds the notice shown when the web view cannot run. The language comes from the stored
 * settings and falls back to English, and the wording depends on the failure's reason. A missing
 * runtime gets an install request; any other reason gets a reinstall request that quotes the
 * failure's own message. Both texts name the same download page.
 */
#include "app/startup_failure.h"

#include "core/json.h"
#include "core/paths.h"

namespace quillet {

namespace {

constexpr const char* kWebView2Page = "https://developer.microsoft.com/microsoft-edge/webview2/";

}  // namespace

std::string stored_language(const std::string& app_dir) {
  try {
    Json settings = Json::parse(read_file(join_path(app_dir, "settings.json")));
    // Only the exact string "zh-Hant" picks Chinese. Any other value, a file that is not a JSON
    // object, or a read or parse error that lands in the catch all end with "en".
    if (settings.is_object() && settings.value("language", Json()) == Json("zh-Hant")) return "zh-Hant";
  } catch (const std::exception&) {
    // nothing to log: without readable settings the notice is simply in English
  }
  return "en";
}

std::string webview_unavailable_text(const WebViewUnavailable& failure, const std::string& language) {
  bool chinese = language == "zh-Hant";
  std::string page = kWebView2Page;
  // Only not_installed takes this branch. Every other reason falls through to the reinstall text,
  // which embeds failure.what() inside the parentheses.
  if (failure.reason == WebViewUnavailable::Reason::not_installed) {
    if (chinese)
      return "Quillet 需要 Microsoft Edge WebView2 Runtime 才能顯示視窗，但這台電腦尚未安裝。\n\n"
             "請從 Microsoft 下載並安裝 WebView2 Runtime（Evergreen 版）：\n" +
             page + "\n\n安裝後再啟動 Quillet。";
    return "Quillet needs the Microsoft Edge WebView2 Runtime to show its windows, and it is not installed on "
           "this computer.\n\nPlease install the WebView2 Runtime (Evergreen) from Microsoft:\n" +
           page + "\n\nThen start Quillet again.";
  }
  if (chinese)
    return "Quillet 無法啟動 Microsoft Edge WebView2 Runtime（" + std::string(failure.what()) +
           "）。\n\n請從 Microsoft 重新安裝 WebView2 Runtime（Evergreen 版）：\n" + page +
           "\n\n若仍無法啟動，請重新安裝 Quillet。";
  return "Quillet could not start the Microsoft Edge WebView2 Runtime (" + std::string(failure.what()) +
         ").\n\nPlease reinstall the WebView2 Runtime (Evergreen) from Microsoft:\n" + page +
         "\n\nIf Quillet still does not start, reinstall Quillet.";
}

}  // namespace quillet
