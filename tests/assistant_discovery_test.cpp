// Finding the CLI, the readiness record, installing and signing in, with
// stand-in programs in a temporary HOME and PATH.
#include <gtest/gtest.h>

#include "fakes/assistant_env.h"

namespace quillet {
namespace {

const char* kVersion = "#!/bin/sh\necho '2.1.0 (Claude Code)'\necho second line\n";

TEST(FindingTheCli, PathWinsThenTheInstallFoldersInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> present;  // scripts written under the temp folder
    std::string npmrc;
    std::string expected;  // relative to the temp folder; empty: none
  };
  const std::vector<Case> cases = {
      {"PATH first", {"bin/claude", "home/.local/bin/claude"}, "", "bin/claude"},
      {"~/.local/bin", {"home/.local/bin/claude", "home/.claude/local/claude"}, "", "home/.local/bin/claude"},
      {"~/.claude/local",
       {"home/.claude/local/claude", "home/npm-global/bin/claude"},
       "prefix=~/npm-global\n",
       "home/.claude/local/claude"},
      {"npm prefix from .npmrc",
       {"home/npm-global/bin/claude"},
       "color=false\nprefix = \"${HOME}/npm-global\"\n",
       "home/npm-global/bin/claude"},
      {"nothing", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AssistantEnv env;
    for (const auto& p : c.present) env.write_script(p, kVersion);
    if (!c.npmrc.empty()) env.dir.write("home/.npmrc", c.npmrc);
    auto app = env.make();
    auto exe = app->assistant().resolve_exe();
    EXPECT_EQ(exe.value_or(""), c.expected.empty() ? "" : env.dir.file(c.expected));
    EXPECT_EQ(app->assistant().claude_ai_state()["installed"], !c.expected.empty());
  }
}

TEST(FindingTheCli, AFailedSearchIsRepeatedAndAFoundOneIsKept) {
  testing::AssistantEnv env;
  auto app = env.make();
  EXPECT_FALSE(app->assistant().resolve_exe());
  std::string later = env.write_script("home/.local/bin/claude", kVersion);
  EXPECT_EQ(app->assistant().resolve_exe(), later);
  env.write_script("bin/claude", kVersion);
  EXPECT_EQ(app->assistant().resolve_exe(), later);
}

TEST(Readiness, CombinesTheCliTheSignInAndTheDeepSeekFile) {
  struct Case {
    const char* name;
    bool cli;
    std::string credentials, cli_settings;
    bool deepseek;
    Json expected;
    std::string quillet_key = "";  // the Anthropic key given to Quillet
  };
  auto state = [](bool installed, bool logged_in, bool ds, bool backend, bool ready) {
    return Json{{"installed", installed}, {"logged_in", logged_in}, {"has_deepseek_settings", ds},
                {"has_backend", backend}, {"ready", ready},         {"session_dismissed", false}};
  };
  const std::vector<Case> cases = {
      {"nothing", false, "", "", false, state(false, false, false, false, false)},
      {"credentials file", true, "{}", "", false, state(true, true, false, true, true)},
      {"oauth account", true, "", R"({"oauthAccount":{"email":"a@b"}})", false, state(true, true, false, true, true)},
      {"api key given to Quillet", true, "", "", false, state(true, true, false, true, true), "sk-ant"},
      // The CLI never sends a key from its own settings: no message would get through.
      {"api key left in the CLI's settings", true, "", R"({"primaryApiKey":"sk"})", false,
       state(true, false, false, false, false)},
      {"broken settings", true, "", "{oops", false, state(true, false, false, false, false)},
      {"deepseek only", true, "", "", true, state(true, false, true, true, true)},
      {"deepseek without the CLI", false, "{}", "", true, state(false, false, true, true, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AssistantEnv env;
    if (c.cli) env.write_script("bin/claude", kVersion);
    std::filesystem::create_directories(env.home_dir() + "/.claude");
    if (!c.credentials.empty()) env.dir.write("home/.claude/.credentials.json", c.credentials);
    if (!c.cli_settings.empty()) env.dir.write("home/.claude/settings.json", c.cli_settings);
    if (c.deepseek) env.dir.write("data/deepseek-settings.json", "{}");
    auto app = env.make();
    if (!c.quillet_key.empty()) app->assistant().set_claude_api_key(c.quillet_key);
    EXPECT_EQ(app->assistant().claude_ai_state(), c.expected);
  }
}

TEST(Readiness, TheSetupPromptIsDismissedForThisRunOnly) {
  testing::AssistantEnv env;
  auto app = env.make();
  EXPECT_EQ(app->call("dismiss_ai_setup", Json::array()).result, Json({{"ok", true}}));
  EXPECT_EQ(app->assistant().claude_ai_state()["session_dismissed"], true);
  app->assistant().reset_ai_setup();
  EXPECT_EQ(app->assistant().claude_ai_state()["session_dismissed"], false);
  app->assistant().dismiss_ai_setup();
  app.reset();
  EXPECT_EQ(env.make()->assistant().claude_ai_state()["session_dismissed"], false);
}

TEST(Status, ReportsTheVersionAndTheHintForTheBackend) {
  testing::AssistantEnv env;
  auto app = env.make();
  EXPECT_EQ(app->assistant().claude_status(), Json({{"installed", false},
                                        {"logged_in", false},
                                        {"version", nullptr},
                                        {"model", "claude-sonnet-4-6"},
                                        {"exe", nullptr},
                                        {"hint", app->tr("hint.claude.not_found")}}));

  std::string exe = env.write_script("bin/claude", kVersion);
  Json s = app->assistant().claude_status();
  EXPECT_EQ(s, Json({{"installed", true},
                     {"logged_in", false},
                     {"provider", "claude"},
                     {"has_deepseek_settings", false},
                     {"version", "2.1.0 (Claude Code)"},
                     {"model", "claude-sonnet-4-6"},
                     {"exe", exe},
                     {"hint", app->tr("hint.claude.not_logged_in")}}));
  env.dir.write("data/deepseek-settings.json", "{}");
  EXPECT_EQ(app->assistant().claude_status()["hint"], app->tr("hint.claude.not_logged_in"));
  app->assistant().set_claude_provider("deepseek");
  EXPECT_EQ(app->assistant().claude_status()["hint"], "");

  env.write_script("bin/claude", "#!/bin/sh\nexit 4\n");
  EXPECT_EQ(app->assistant().claude_status()["version"], nullptr);
  EXPECT_EQ(app->assistant().claude_status()["installed"], true);
}

TEST(Status, ACliThatCannotRunIsReportedWithItsError) {
  testing::AssistantEnv env;
  std::string exe = env.write_script("bin/claude", "#!/nonexistent/interpreter\n");
  auto app = env.make();
  Json s = app->assistant().claude_status();
  EXPECT_EQ(s["installed"], false);
  EXPECT_EQ(s["exe"], exe);
  EXPECT_EQ(s["hint"].get<std::string>().rfind("Failed to run claude --version: ", 0), 0u) << s.dump();
}

TEST(Install, RunsNpmIntoTheUsersPrefixAndFindsTheNewCli) {
  testing::AssistantEnv env;
  // A stand-in npm that records its arguments and installs a launcher where npm would.
  env.write_script(
      "bin/npm",
      "#!/bin/sh\necho \"$@\" > \"$HOME/npm-args\"\nmkdir -p \"$HOME/.local/bin\"\n"
      "printf '#!/bin/sh\\necho 9.9\\n' > \"$HOME/.local/bin/claude\"\nchmod +x \"$HOME/.local/bin/claude\"\n");
  auto app = env.make();
  EXPECT_EQ(app->call("install_claude_code", Json::array()).result, Json({{"ok", true}}));
  EXPECT_EQ(env.dir.read("home/npm-args"),
            "install --global --prefix " + env.home_dir() + "/.local --no-audit --no-fund @anthropic-ai/claude-code\n");
  EXPECT_EQ(app->assistant().resolve_exe(), env.home_dir() + "/.local/bin/claude");
  // The install folder is now on this process's PATH for the programs it starts.
  std::string path = std::getenv("PATH");
  EXPECT_EQ(path.substr(path.rfind(':') + 1), env.home_dir() + "/.local/bin");
}

TEST(Install, FailuresReportFalse) {
  struct Case {
    const char* name;
    const char* npm;  // null: no npm at all
  };
  const std::vector<Case> cases = {
      {"no npm", nullptr},
      {"npm fails", "#!/bin/sh\necho 'E404 not found' >&2\nexit 1\n"},
      {"npm succeeds but nothing appears", "#!/bin/sh\nexit 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AssistantEnv env;
    // Only our own folder: the machine's real npm must not be found.
    testing::ScopedEnv path("PATH", env.dir.file("bin"));
    if (c.npm) env.write_script("bin/npm", c.npm);
    auto app = env.make();
    EXPECT_EQ(app->assistant().install_claude_code(), Json({{"ok", false}}));
  }
}

TEST(SignIn, OpensATerminalRunningTheLoginOrSaysWhyNot) {
  testing::AssistantEnv env;
  auto app = env.make();
  EXPECT_EQ(app->assistant().start_claude_login(), Json({{"ok", false}, {"error", "claude_not_installed"}}));
  env.write_script("bin/claude", kVersion);
  Json r = app->assistant().start_claude_login();
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("x-terminal-emulator"), std::string::npos);

  env.write_script("bin/x-terminal-emulator", "#!/bin/sh\necho \"$@\" > \"$HOME/terminal-args\"\n");
  EXPECT_EQ(app->assistant().start_claude_login(), Json({{"ok", true}}));
  for (int i = 0; i < 500 && env.dir.read("home/terminal-args").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The terminal runs the CLI Quillet found, which may lie outside the PATH
  // the terminal's shell searches (here: the CLI's own install folder).
  EXPECT_EQ(env.dir.read("home/terminal-args"), "-e " + env.dir.file("bin/claude") + " login\n");

  std::filesystem::remove(env.dir.file("bin/claude"));
  env.write_script("home/.claude/local/claude", kVersion);
  env.dir.write("home/terminal-args", "");
  app.reset();
  app = env.make();
  EXPECT_EQ(app->assistant().start_claude_login(), Json({{"ok", true}}));
  for (int i = 0; i < 500 && env.dir.read("home/terminal-args").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(env.dir.read("home/terminal-args"), "-e " + env.dir.file("home/.claude/local/claude") + " login\n");
}

TEST(ExecutableProbe, NamesAreCheckedThenLookedUpOnPathAndInToolFolders) {
  testing::AssistantEnv env;
  env.write_script("bin/adb", "#!/bin/sh\n");
  env.write_script("home/.local/bin/tool.CMD", "#!/bin/sh\n");
  env.write_script("home/.claude/local/helper", "#!/bin/sh\n");
  auto app = env.make();
  struct Case {
    Json name;
    Json expected;
  };
  auto found = [](const std::string& path, bool on_path, const std::string& name) {
    return Json{{"ok", true}, {"found", !path.empty()}, {"path", path}, {"on_path", on_path}, {"name", name}};
  };
  const std::vector<Case> cases = {
      {" adb ", found(env.dir.file("bin/adb"), true, "adb")},
      {"tool.CMD", found(env.home_dir() + "/.local/bin/tool.CMD", false, "tool.CMD")},
      {"helper", found(env.home_dir() + "/.claude/local/helper", false, "helper")},
      {"missing-tool", found("", false, "missing-tool")},
      {std::string(64, 'a'), found("", false, std::string(64, 'a'))},
      {std::string(65, 'a'), {{"ok", false}, {"error", "Invalid executable name: " + std::string(65, 'a')}}},
      {"../bin/adb", {{"ok", false}, {"error", "Invalid executable name: ../bin/adb"}}},
      {"C:adb", {{"ok", false}, {"error", "Invalid executable name: C:adb"}}},
      {"-rf", {{"ok", false}, {"error", "Invalid executable name: -rf"}}},
      {nullptr, {{"ok", false}, {"error", "Invalid executable name: "}}},
      {"  ", {{"ok", false}, {"error", "Invalid executable name: "}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.dump());
    EXPECT_EQ(app->call("claude_find_executable", Json::array({c.name})).result, c.expected);
  }
  EXPECT_FALSE(app->assistant().exe_known());
}

}  // namespace
}  // namespace quillet
