// Conversations with a stand-in CLI: a shell script first on PATH that records
// its arguments and standard input and answers as each test scripts it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "fakes/assistant_env.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;

// Call n (1, 2, ...) reads its answer from files named for n: out.N (standard
// output), err.N, exit.N, sleep.N; with spawn.N it first starts a long-lived
// grandchild and notes its process id. Each call notes its own in pid.N.
const char* kFakeCli = R"SH(#!/bin/sh
d="$(dirname "$0")/../calls"
mkdir -p "$d"
n=$(( $(cat "$d/count" 2>/dev/null || echo 0) + 1 ))
echo $n > "$d/count"
echo $$ > "$d/pid.$n"
for a in "$@"; do printf '%s\000' "$a"; done > "$d/args.$n"
cat > "$d/stdin.$n"
if [ -f "$d/spawn.$n" ]; then sleep 300 & echo $! > "$d/grandchild.$n"; fi
if [ -f "$d/sleep.$n" ]; then sleep "$(cat "$d/sleep.$n")"; fi
if [ -f "$d/err.$n" ]; then cat "$d/err.$n" >&2; fi
if [ -f "$d/out.$n" ]; then cat "$d/out.$n"; fi
exit "$(cat "$d/exit.$n" 2>/dev/null || echo 0)"
)SH";

class Conversation : public ::testing::Test {
 protected:
  void SetUp() override {
    env.write_script("bin/claude", kFakeCli);
    std::filesystem::create_directories(env.dir.file("calls"));
    env.dir.write("module/architecture/claude規範提示詞.md", "RULES");
    env.dir.write("module/architecture/架構說明目錄.md", "INDEX");
  }

  // Scripts call n's answer.
  void answer(int n, const std::string& out, int code = 0, const std::string& err = "") {
    env.dir.write("calls/out." + std::to_string(n), out);
    env.dir.write("calls/exit." + std::to_string(n), std::to_string(code));
    if (!err.empty()) env.dir.write("calls/err." + std::to_string(n), err);
  }
  std::vector<std::string> args(int n) const {
    std::string raw = env.dir.read("calls/args." + std::to_string(n));
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i)
      if (raw[i] == '\0') {
        out.push_back(raw.substr(start, i - start));
        start = i + 1;
      }
    return out;
  }
  std::string stdin_of(int n) const { return env.dir.read("calls/stdin." + std::to_string(n)); }
  int calls() const {
    std::string c = env.dir.read("calls/count");
    return c.empty() ? 0 : std::stoi(c);
  }
  std::string deepseek_settings() const { return env.data_dir() + "/deepseek-settings.json"; }

  testing::AssistantEnv env;
};

// The arguments with the system prompt replaced by a marker, so the
// expectations stay readable.
std::vector<std::string> shape(std::vector<std::string> a) {
  for (std::size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == "--append-system-prompt") a[i + 1] = "PROMPT";
  return a;
}

TEST_F(Conversation, ArgumentListsFollowTheBackendAndTheChoices) {
  struct Case {
    const char* name;
    std::string provider, model, effort, deepseek_model;
    bool deepseek_file;
    std::vector<std::string> expected;  // "ARCH", "DS", "KEY": the rule folder and the two settings files
    std::string api_key = "";           // an Anthropic key given to Quillet
  };
  const std::vector<Case> cases = {
      {"anthropic with effort",
       "claude",
       "opus",
       "max",
       "",
       false,
       {"-p", "--model", "opus", "--append-system-prompt", "PROMPT", "--add-dir", "ARCH", "--effort", "max",
        "--permission-mode", "bypassPermissions", "--output-format", "json"}},
      {"anthropic with a key given to Quillet",
       "claude",
       "sonnet",
       "",
       "",
       false,
       {"-p", "--settings", "KEY", "--model", "sonnet", "--append-system-prompt", "PROMPT", "--add-dir", "ARCH",
        "--effort", "medium", "--permission-mode", "bypassPermissions", "--output-format", "json"},
       "sk-ant-1"},
      {"deepseek without a model of its own",
       "deepseek",
       "opus",
       "max",
       "",
       true,
       {"-p", "--settings", "DS", "--append-system-prompt", "PROMPT", "--add-dir", "ARCH", "--permission-mode",
        "bypassPermissions", "--output-format", "json"}},
      {"deepseek with a model",
       "deepseek",
       "opus",
       "low",
       "deepseek-reasoner",
       true,
       {"-p", "--settings", "DS", "--model", "deepseek-reasoner", "--append-system-prompt", "PROMPT", "--add-dir",
        "ARCH", "--permission-mode", "bypassPermissions", "--output-format", "json"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(deepseek_settings());
    if (c.deepseek_file) env.dir.write("data/deepseek-settings.json", "{}");
    auto app = env.make();
    app->assistant().set_claude_provider(c.provider);
    app->assistant().set_claude_model(c.model);
    app->assistant().set_claude_effort(c.effort);
    app->assistant().set_claude_deepseek_model(c.deepseek_model);
    app->assistant().set_claude_api_key(c.api_key);
    answer(++n, R"({"result":"fine"})");
    Json r = app->assistant().claude_send("hello");
    EXPECT_EQ(r, Json::parse(R"({"ok":true,"error":"","reply":"fine"})"));
    std::vector<std::string> expected = c.expected;
    for (auto& e : expected) {
      if (e == "ARCH") e = env.arch_dir();
      if (e == "DS") e = deepseek_settings();
      if (e == "KEY") e = env.data_dir() + "/anthropic-settings.json";
    }
    EXPECT_EQ(shape(args(n)), expected);
  }
}

TEST_F(Conversation, DeepSeekWithoutItsSettingsFileStartsNothing) {
  auto app = env.make();
  app->assistant().set_claude_provider("deepseek");
  Json r = app->assistant().claude_send("hello");
  EXPECT_EQ(r["error"], app->tr("err.deepseek_no_key"));
  EXPECT_EQ(calls(), 0);
}

TEST_F(Conversation, NoCliGivesTheNotFoundMessage) {
  std::filesystem::remove(env.dir.file("bin/claude"));
  auto app = env.make();
  EXPECT_EQ(app->assistant().claude_send("hello"),
            Json({{"ok", false}, {"error", app->tr("err.claude_not_found")}, {"reply", ""}}));
}

TEST_F(Conversation, TheMessageGoesToStandardInputWithTheSnapshotAppendedOnRequest) {
  *env.desktop_items = Json::parse(R"([{"type":"file","category":"Docs","path":"/d/a.txt"}])");
  *env.desktop_summary = Json::parse(R"({"Docs":["a.txt"]})");
  auto app = env.make();
  answer(1, "{}");
  answer(2, "{}");
  app->assistant().claude_send("整理桌面 please");
  app->assistant().claude_send("with context", true, "f1");
  EXPECT_EQ(stdin_of(1), "整理桌面 please");
  EXPECT_EQ(stdin_of(2), "with context" + app->assistant().build_context("f1"));
  EXPECT_EQ(stdin_of(2).rfind("with context\n\n----- 桌面與框現況快照 -----\n", 0), 0u);
}

TEST_F(Conversation, SessionIsResumedAndAnExpiredOneIsRetriedOnceWithout) {
  auto app = env.make();
  answer(1, R"({"session_id":"s-1","result":"first"})");
  EXPECT_EQ(app->assistant().claude_send("one")["reply"], "first");
  auto a1 = args(1);
  EXPECT_EQ(std::find(a1.begin(), a1.end(), "--resume"), a1.end());

  answer(2, "", 1, "Error: No conversation found with SESSION ID s-1");
  answer(3, R"({"session_id":"s-2","result":"fresh"})");
  Json r = app->assistant().claude_send("two");
  EXPECT_EQ(r, Json::parse(R"({"ok":true,"error":"","reply":"fresh"})"));
  auto a2 = args(2);
  ASSERT_GE(a2.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(a2.end() - 2, a2.end()), (std::vector<std::string>{"--resume", "s-1"}));
  auto a3 = args(3);
  EXPECT_EQ(std::find(a3.begin(), a3.end(), "--resume"), a3.end());
  EXPECT_EQ(stdin_of(3), "two");

  // The retry's session is resumed next; a retry that fails too is not retried again.
  answer(4, "", 1, "session broke again");
  answer(5, R"({"result":"retried"})");
  EXPECT_EQ(app->assistant().claude_send("three")["reply"], "retried");
  EXPECT_EQ(calls(), 5);
  auto a4 = args(4);
  EXPECT_EQ(a4.back(), "s-2");
  auto a5 = args(5);
  EXPECT_EQ(std::find(a5.begin(), a5.end(), "--resume"), a5.end());
  answer(6, "", 1, "session missing");
  EXPECT_EQ(app->assistant().claude_send("four")["error"], "session missing");
  EXPECT_EQ(calls(), 6);
}

TEST_F(Conversation, OutputsAndExitCodesBecomeRecords) {
  struct Case {
    const char* name;
    std::string out, err;
    int code;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"plain text", "  just words\n", "", 0, Json::parse(R"({"ok":true,"error":"","reply":"just words"})")},
      {"a JSON text", R"("quoted")", "", 0, Json::parse(R"({"ok":true,"error":"","reply":"quoted"})")},
      {"a JSON number", "42", "", 0, Json::parse(R"({"ok":true,"error":"","reply":"42"})")},
      {"text instead of result", R"({"text":"from text"})", "", 0,
       Json::parse(R"({"ok":true,"error":"","reply":"from text"})")},
      {"neither", R"({"result":""})", "", 0, Json::parse(R"({"ok":true,"error":"","reply":""})")},
      {"error text on stderr", "ignored", " bad flag \n", 2,
       Json::parse(R"({"ok":false,"error":"bad flag","reply":""})")},
      {"error text on stdout", " out problem ", "", 2, Json::parse(R"({"ok":false,"error":"out problem","reply":""})")},
      {"nothing at all", "", "", 3, Json::parse(R"({"ok":false,"error":"claude exit code 3","reply":""})")},
      {"API error on a failing exit", R"({"is_error":true,"api_error_status":418,"result":"teapot"})", "oops", 1,
       Json::parse(R"({"ok":false,"error":"Anthropic API error (HTTP 418).\n\nOriginal error: teapot","reply":""})")},
  };
  auto app = env.make();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(++n, c.out, c.code, c.err);
    EXPECT_EQ(app->assistant().claude_send("hi"), c.expected);
  }
}

TEST_F(Conversation, AnErrorAnswerStillKeepsItsSession) {
  auto app = env.make();
  answer(1, R"({"is_error":true,"api_error_status":429,"result":"slow down","session_id":"s-9"})");
  Json r = app->assistant().claude_send("hi");
  EXPECT_FALSE(r["ok"]);
  EXPECT_EQ(r["error"], app->tr("err.api.ratelimit", {{"status", "429"}, {"provider", "Anthropic"}}) +
                            "\n\nOriginal error: slow down");
  answer(2, "{}");
  app->assistant().claude_send("again");
  EXPECT_EQ(args(2).back(), "s-9");
}

TEST(ApiErrors, StatusesBecomeReadableMessagesInBothLanguages) {
  struct Case {
    const char* lang;
    const char* provider;
    Json data;
    std::string expected;
  };
  const std::string auth_en =
      "Authentication failed (HTTP 401). Your Anthropic API key may be invalid — in DeepSeek mode, please check "
      "ANTHROPIC_AUTH_TOKEN inside deepseek-settings.json; for Anthropic, run `claude login` again.";
  const std::vector<Case> cases = {
      {"en", "claude", {{"is_error", true}, {"api_error_status", 401}}, auth_en},
      {"en", "claude", {{"is_error", true}, {"api_error_status", 401}, {"result", "HTTP 401"}}, auth_en},
      {"en",
       "claude",
       {{"is_error", true}, {"api_error_status", 401}, {"result", "invalid x-api-key"}},
       auth_en + "\n\nOriginal error: invalid x-api-key"},
      {"en",
       "deepseek",
       {{"api_error_status", 402}},
       "Insufficient balance (HTTP 402). Your DeepSeek account is out of credit — please top up at DeepSeek before "
       "retrying."},
      {"zh-Hant",
       "deepseek",
       {{"api_error_status", 403}, {"error", "forbidden"}},
       "驗證失敗（HTTP 403）。DeepSeek API 金鑰可能無效 — DeepSeek 模式請檢查 deepseek-settings.json 內的 "
       "ANTHROPIC_AUTH_TOKEN；Anthropic 模式請執行 `claude login` 重新登入。\n\n原始錯誤: forbidden"},
      {"en",
       "claude",
       {{"api_error_status", 429}},
       "Rate limit reached (HTTP 429). Wait a moment and retry, or check your Anthropic account quota."},
      {"en",
       "claude",
       {{"api_error_status", 500}},
       "Anthropic server error (HTTP 500). This is not caused by your input — please retry in a moment."},
      {"en",
       "deepseek",
       {{"api_error_status", 502}},
       "DeepSeek server error (HTTP 502). This is not caused by your input — please retry in a moment."},
      {"zh-Hant",
       "claude",
       {{"api_error_status", 503}},
       "Anthropic 伺服器錯誤（HTTP 503）。這不是你的操作造成的 — 請稍候再試。"},
      {"en",
       "claude",
       {{"api_error_status", 504}, {"result", "  "}},
       "Anthropic server error (HTTP 504). This is not caused by your input — please retry in a moment."},
      {"en", "claude", {{"api_error_status", 400}}, "Anthropic API error (HTTP 400)."},
      {"en", "claude", {{"api_error_status", "429"}, {"result", " raw only "}}, "raw only"},
      {"en", "claude", {{"is_error", true}, {"error", "from error"}}, "from error"},
      {"en", "claude", {{"is_error", true}}, "claude reported an error"},
      {"zh-Hant", "claude", {{"is_error", true}, {"result", ""}}, "claude 回報錯誤"},
  };
  testing::AssistantEnv env;
  auto app = env.make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.dump());
    app->set_language(c.lang);
    app->assistant().set_claude_provider(c.provider);
    EXPECT_EQ(app->assistant().humanize_api_error(c.data), c.expected);
  }
}

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  // A zombie waiting for its new parent has ended too.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

TEST_F(Conversation, ResetCancelsTheRunningRequestAndKillsEverythingItStarted) {
  auto app = env.make();
  answer(1, R"({"session_id":"s-1","result":"first"})");
  app->assistant().claude_send("one");
  env.dir.write("calls/spawn.2", "");
  env.dir.write("calls/sleep.2", "60");
  answer(2, R"({"session_id":"late","result":"too late"})");
  auto started = std::chrono::steady_clock::now();
  auto pending = std::async(std::launch::async, [&] { return app->assistant().claude_send("two"); });
  ASSERT_TRUE(wait_for([&] { return !env.dir.read("calls/grandchild.2").empty(); }, 10s));
  pid_t grandchild = std::stoi(env.dir.read("calls/grandchild.2"));
  EXPECT_TRUE(app->assistant().claude_reset_session());
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pending.get(), Json::parse(R"({"ok":false,"cancelled":true,"error":"","reply":""})"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_TRUE(wait_for([&] { return process_gone(grandchild); }, 5s));
  // The next message starts a new conversation.
  answer(3, "{}");
  app->assistant().claude_send("three");
  auto a3 = args(3);
  EXPECT_EQ(std::find(a3.begin(), a3.end(), "--resume"), a3.end());
}

TEST_F(Conversation, NoAnswerInTimeKillsTheProcessAndSaysSo) {
  auto app = env.make();
  env.dir.write("calls/sleep.1", "60");
  auto started = std::chrono::steady_clock::now();
  Json r = app->call("claude_send", Json::parse(R"(["slow", false, null, 1])")).result;
  EXPECT_EQ(r, Json({{"ok", false}, {"error", "Claude response timed out (1 seconds)."}, {"reply", ""}}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(Conversation, AnUnwritableRuleFolderAddsTheDataFolderToo) {
  // Even root cannot write a file where a folder of that name stands.
  std::filesystem::create_directories(env.arch_dir() + "/_runtime_system_prompt.md");
  auto app = env.make();
  answer(1, "{}");
  app->assistant().claude_send("hi");
  auto a = shape(args(1));
  std::vector<std::string> tail(a.begin() + 3, a.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--append-system-prompt", "PROMPT", "--add-dir", env.arch_dir(), "--effort",
                                            "medium", "--add-dir", env.data_dir(), "--permission-mode",
                                            "bypassPermissions", "--output-format", "json"}));
  EXPECT_EQ(env.dir.read("data/_runtime_system_prompt.md"),
            "===== claude規範提示詞.md =====\nRULES\n\n===== 架構說明目錄.md =====\nINDEX");
}

TEST_F(Conversation, WithoutRuleFilesTheWholePromptGoesOnTheCommandLine) {
  std::filesystem::remove(env.arch_dir() + "/claude規範提示詞.md");
  std::filesystem::remove(env.arch_dir() + "/架構說明目錄.md");
  auto app = env.make();
  answer(1, "{}");
  app->assistant().claude_send("hi");
  auto a = args(1);
  auto it = std::find(a.begin(), a.end(), "--append-system-prompt");
  ASSERT_NE(it, a.end());
  EXPECT_EQ(*(it + 1), app->assistant().system_prompt());
  EXPECT_FALSE(std::filesystem::exists(env.arch_dir() + "/_runtime_system_prompt.md"));
  EXPECT_FALSE(std::filesystem::exists(env.data_dir() + "/_runtime_system_prompt.md"));
}

// `quillet --call claude_send ARGS` as a process of its own, under the test's
// HOME and PATH, its standard output in `out`.
pid_t start_quillet_call(const testing::AssistantEnv& env, const std::string& args, const std::string& out) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen(out.c_str(), "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::string exe = std::string(QUILLET_BIN_DIR) + "/quillet", data = env.data_dir();
    ::execl(exe.c_str(), exe.c_str(), "--data-dir", data.c_str(), "--call", "claude_send", args.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

TEST_F(Conversation, ACliThatFloodsItsOutputIsStoppedWhileMemoryStaysFlat) {
  env.write_script("bin/claude", "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/../calls/pid.1\"\nexec yes 'line after line'\n");
  pid_t pid = start_quillet_call(env, R"(["hello", false, null, 60])", env.dir.file("out.txt"));
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status));
  Json r = Json::parse(env.dir.read("out.txt"));
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("more than 4 MB"), std::string::npos) << r;
  EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "peak memory in KiB";
  EXPECT_TRUE(process_gone(std::stoi(env.dir.read("calls/pid.1"))));
}

TEST_F(Conversation, QuittingEndsTheCliItStartedEvenWhenKilled) {
  int n = 0;
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    ++n;
    env.dir.write("calls/spawn." + std::to_string(n), "");
    env.dir.write("calls/sleep." + std::to_string(n), "60");
    pid_t pid = start_quillet_call(env, R"(["hello", false, null, 120])", env.dir.file("out.txt"));
    ASSERT_TRUE(wait_for([&] { return !env.dir.read("calls/grandchild." + std::to_string(n)).empty(); }, 20s));
    pid_t cli = std::stoi(env.dir.read("calls/pid." + std::to_string(n)));
    pid_t grandchild = std::stoi(env.dir.read("calls/grandchild." + std::to_string(n)));
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The CLI goes with Quillet, however Quillet goes: after a kill by its
    // parent-death signal.
    EXPECT_TRUE(wait_for([&] { return process_gone(cli); }, 5s));
    // Quitting ends everything it started as well.
    if (sig == SIGTERM) {
      EXPECT_TRUE(wait_for([&] { return process_gone(grandchild); }, 5s));
    }
    ::kill(grandchild, SIGKILL);
  }
}

}  // namespace
}  // namespace quillet
