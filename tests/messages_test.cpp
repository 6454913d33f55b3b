/*
 * Tests message lookup through the app's tr, the shared PY_I18N table, the fill_template
 * placeholder filler and set_language. Each lookup or language case builds its own AppHarness, so
 * a language saved by one row cannot affect the next.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/messages.h"
#include "fakes/app_harness.h"

namespace quillet {
namespace {

using testing::AppHarness;

struct LookupCase {
  const char* lang;
  const char* key;
  MessageValues values;
  const char* expected;
};

TEST(Messages, LookupFillsPlaceholdersAndFallsBack) {
  // Traced: an unknown key returns the key itself. When a placeholder's value is missing, the
  // template comes back unfilled, as with "{n}" and "{title}". An unsupported language such as
  // "fr" falls back to English.
  const LookupCase cases[] = {
      {"en", "fence.default_title", {}, "New Fence"},
      {"zh-Hant", "fence.default_title", {}, "新框"},
      {"en", "no.such.key", {}, "no.such.key"},
      {"zh-Hant", "no.such.key", {{"n", "1"}}, "no.such.key"},
      {"en", "msg.items_added", {}, "Added {n} item(s)"},
      {"en", "msg.items_added", {{"n", "3"}}, "Added 3 item(s)"},
      {"zh-Hant", "msg.fence_created", {{"title", "A"}}, "已建立框「A」"},
      {"en", "msg.fence_created", {{"title", "Work"}}, "Created fence \"Work\""},
      {"en", "msg.fence_created", {{"other", "x"}}, "Created fence \"{title}\""},
      {"en", "err.api.server", {{"provider", "DeepSeek"}, {"status", "503"}},
       "DeepSeek server error (HTTP 503). This is not caused by your input — please retry in a moment."},
      {"fr", "tray.quit", {}, "Quit"},
  };
  for (const auto& c : cases) {
    AppHarness h;
    auto app = h.make();
    app->settings_store().set_value("language", c.lang);
    EXPECT_EQ(app->tr(c.key, c.values), c.expected) << c.lang << " " << c.key;
  }
}

TEST(Messages, BothLanguagesHaveTheSameKeysAndExactTexts) {
  const auto& table = PY_I18N();
  // There are exactly two languages, and comparing the collected key lists also requires both to
  // iterate in the same order.
  ASSERT_EQ(table.size(), 2u);
  std::vector<std::string> en, zh;
  for (const auto& [k, v] : table.at("en")) en.push_back(k);
  for (const auto& [k, v] : table.at("zh-Hant")) zh.push_back(k);
  EXPECT_EQ(en, zh);
  EXPECT_EQ(table.at("en").at("hint.claude.not_logged_in"),
            "Not signed in to Claude Code. Please run `claude` in a terminal and follow the browser flow to sign in.");
  EXPECT_EQ(table.at("zh-Hant").at("hint.claude.not_logged_in"),
            "尚未登入 Claude Code。請在終端機執行 `claude` 並依瀏覽器流程登入。");
  EXPECT_EQ(table.at("zh-Hant").at("tray.toggle_all"), "顯示 / 隱藏所有框");
}

TEST(Messages, TemplateFillingRefusesBrokenTemplates) {
  // Doubled braces stand for literal braces. A single stray brace, or a placeholder with no value,
  // makes filling fail rather than return partial text.
  EXPECT_EQ(fill_template("{a} and {{b}}", {{"a", "1"}}), "1 and {b}");
  EXPECT_FALSE(fill_template("stray { brace", {{"a", "1"}}));
  EXPECT_FALSE(fill_template("stray } brace", {{"a", "1"}}));
  EXPECT_FALSE(fill_template("{missing}", {{"a", "1"}}));
}

TEST(SetLanguage, SwitchesSavesRefreshesAndRebuildsTheTray) {
  struct Case {
    Json requested;
    const char* used;
    bool changes;
  };
  // Only a supported language different from the current one changes anything. Unknown names, null
  // and non-strings resolve to "en", and asking for the current "en" changes nothing but still
  // replies ok.
  const Case cases[] = {
      {"zh-Hant", "zh-Hant", true},
      {"de", "en", false},
      {nullptr, "en", false},
      {42, "en", false},
      {"en", "en", false},
  };
  for (const auto& c : cases) {
    AppHarness h;
    auto app = h.make({}, {}, /*with_tray=*/true);
    app->system_glue().setup_tray();
    app->fence_windows().set_window("a", 7);
    app->fence_windows().set_window("b", 8);
    Json reply = app->set_language(c.requested);
    EXPECT_EQ(reply, Json({{"ok", true}, {"language", c.used}})) << c.requested;
    EXPECT_EQ(app->settings_store().value("language"), c.used);
    // settings.json is written only on a change, and the count of two scripts matches the two
    // fence windows a and b set up above.
    EXPECT_EQ(std::filesystem::exists(h.dir.file("settings.json")), c.changes) << c.requested;
    EXPECT_EQ(h.rec->scripts_copy().size(), c.changes ? 2u : 0u) << c.requested;
    auto tray = h.rec->tray_copy();
    EXPECT_EQ(std::count(tray.begin(), tray.end(), "rebuild"), c.changes ? 1 : 0) << c.requested;
    if (c.changes) {
      EXPECT_EQ(h.read_json("settings.json")["language"], c.used);
      // The rebuilt tray's first label is in the new language.
      EXPECT_EQ(h.rec->tray_labels.back().front(), "顯示視窗");
    }
  }
}

}  // namespace
}  // namespace quillet
