// The assistant's choices, its settings files and the DeepSeek model list
// fetched from a local server.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <optional>

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/assistant_env.h"
#include "fakes/local_http_server.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;

TEST(AssistantChoices, StartValuesComeFromTheSettings) {
  struct Case {
    const char* settings;
    const char* model;
    const char* effort;
    const char* provider;
    const char* deepseek_model;
  };
  const std::vector<Case> cases = {
      {"{}", "claude-sonnet-4-6", "medium", "claude", ""},
      {R"({"claude_model":"  my-model ","claude_effort":"xhigh","claude_provider":"deepseek",
           "claude_deepseek_model":""})",
       "  my-model ", "xhigh", "deepseek", ""},
      {R"({"claude_model":"   ","claude_effort":"MAX","claude_effort_enabled":false,"claude_provider":"openai",
           "claude_deepseek_model":7})",
       "claude-sonnet-4-6", "high", "claude", ""},
      {R"({"claude_model":5,"claude_effort_enabled":true,"claude_deepseek_model":"deepseek-chat"})",
       "claude-sonnet-4-6", "medium", "claude", "deepseek-chat"},
      {R"({"claude_effort":"low","claude_effort_enabled":false})", "claude-sonnet-4-6", "low", "claude", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    testing::AssistantEnv env;
    env.dir.write("data/settings.json", c.settings);
    auto app = env.make();
    Json models = app->assistant().claude_get_models();
    EXPECT_EQ(models["current"], c.model);
    EXPECT_EQ(models["effort"], c.effort);
    EXPECT_EQ(models["provider"], c.provider);
    EXPECT_EQ(app->assistant().claude_get_deepseek_models()["current"], c.deepseek_model);
  }
}

TEST(AssistantChoices, SettersStoreDefaultsForBadInputAndSaveOnlyOnChange) {
  struct Case {
    const char* op;
    Json input;
    Json expected;  // the result record
    const char* key;
    Json stored;
  };
  const std::vector<Case> cases = {
      {"set_claude_model", "  opus ", {{"ok", true}, {"model", "opus"}, {"is_custom", false}}, "claude_model", "opus"},
      {"set_claude_model",
       "my-own",
       {{"ok", true}, {"model", "my-own"}, {"is_custom", true}},
       "claude_model",
       "my-own"},
      {"set_claude_model",
       "   ",
       {{"ok", true}, {"model", "claude-sonnet-4-6"}, {"is_custom", false}},
       "claude_model",
       "claude-sonnet-4-6"},
      {"set_claude_model",
       12,
       {{"ok", true}, {"model", "claude-sonnet-4-6"}, {"is_custom", false}},
       "claude_model",
       "claude-sonnet-4-6"},
      {"set_claude_effort", "max", {{"ok", true}, {"effort", "max"}}, "claude_effort", "max"},
      {"set_claude_effort", "MAX", {{"ok", true}, {"effort", "medium"}}, "claude_effort", "medium"},
      {"set_claude_provider", "deepseek", {{"ok", true}, {"provider", "deepseek"}}, "claude_provider", "deepseek"},
      {"set_claude_provider", nullptr, {{"ok", true}, {"provider", "claude"}}, "claude_provider", "claude"},
      {"set_claude_deepseek_model",
       " deepseek-reasoner ",
       {{"ok", true}, {"model", "deepseek-reasoner"}},
       "claude_deepseek_model",
       "deepseek-reasoner"},
      {"set_claude_deepseek_model", "  ", {{"ok", true}, {"model", ""}}, "claude_deepseek_model", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.input.dump());
    testing::AssistantEnv env;
    env.dir.write("data/settings.json", R"({"claude_effort":"low","claude_provider":"deepseek","claude_model":"x",
                                            "claude_deepseek_model":"y"})");
    auto app = env.make();
    EXPECT_EQ(app->call(c.op, Json::array({c.input})).result, c.expected);
    Json saved = env.read_settings();
    EXPECT_EQ(saved[c.key], c.stored);
  }
}

TEST(AssistantChoices, AnUnchangedChoiceIsNotSaved) {
  testing::AssistantEnv env;
  env.dir.write("data/settings.json", R"({"claude_effort":"high","language":"en"})");
  auto app = env.make();
  app->assistant().set_claude_effort("high");
  app->assistant().set_claude_provider("claude");
  app->assistant().set_claude_model("claude-sonnet-4-6");
  // Nothing was saved: the file is still exactly as written.
  EXPECT_EQ(env.dir.read("data/settings.json"), R"({"claude_effort":"high","language":"en"})");
  app->assistant().set_claude_effort("low");
  EXPECT_EQ(env.read_settings()["claude_effort"], "low");
}

TEST(DeepSeekSettings, WritingKeepsEverythingElseAndReadingFallsBackToDefaults) {
  testing::AssistantEnv env;
  auto app = env.make();
  std::string path = env.data_dir() + "/deepseek-settings.json";
  Json none = app->assistant().claude_get_deepseek_credentials();
  EXPECT_EQ(none, Json({{"api_key", ""},
                        {"base_url", "https://api.deepseek.com/anthropic"},
                        {"model", "deepseek-chat"},
                        {"path", path},
                        {"exists", false}}));

  env.dir.write(
      "data/deepseek-settings.json",
      R"({"permissions":{"allow":["Read"]},"env":{"ANTHROPIC_BASE_URL":"https://mine/anthropic","KEEP":"1"}})");
  EXPECT_EQ(app->assistant().set_claude_deepseek_credentials(""), Json({{"ok", true}, {"path", path}, {"api_key", ""}}));
  Json file = Json::parse(env.dir.read("data/deepseek-settings.json"));
  EXPECT_EQ(file, Json::parse(R"({"permissions":{"allow":["Read"]},"env":{"ANTHROPIC_BASE_URL":"https://mine/anthropic",
      "KEEP":"1","ANTHROPIC_AUTH_TOKEN":"","ANTHROPIC_MODEL":"deepseek-chat"}})"));

  app->assistant().set_claude_deepseek_credentials(" sk-1 ", " https://other/anthropic ", "deepseek-reasoner");
  Json read = app->assistant().claude_get_deepseek_credentials();
  EXPECT_EQ(read, Json({{"api_key", "sk-1"},
                        {"base_url", "https://other/anthropic"},
                        {"model", "deepseek-reasoner"},
                        {"path", path},
                        {"exists", true}}));
  EXPECT_NE(env.dir.read("data/deepseek-settings.json").find("\n  \"env\": {"), std::string::npos);

  env.dir.write("data/deepseek-settings.json", "{not json");
  read = app->assistant().claude_get_deepseek_credentials();
  EXPECT_EQ(read["exists"], false);
  EXPECT_EQ(read["api_key"], "");
  EXPECT_TRUE(read.contains("error"));
  // Saving over a file that cannot be read would wipe it: it stays.
  Json r = app->assistant().set_claude_deepseek_credentials("sk-2");
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("deepseek-settings.json"), std::string::npos) << r;
  EXPECT_EQ(env.dir.read("data/deepseek-settings.json"), "{not json");
}

#ifndef _WIN32
TEST(KeyFiles, AreNeverReadableByOthers) {
  auto mode = [](const std::string& p) { return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777; };
  struct Case {
    const char* name;
    std::optional<unsigned> before;  // the file's mode before the save; none: no file
    unsigned after;
  };
  const Case cases[] = {
      {"a new file", std::nullopt, 0600},
      {"a file others could read", 0644, 0600},
      {"a file only its owner could read", 0400, 0400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AssistantEnv env;
    std::filesystem::remove_all(env.data_dir());
    auto app = env.make();
    EXPECT_EQ(mode(env.data_dir()), 0700u) << "the data folder is made private";
    for (const char* file : {"deepseek-settings.json", "anthropic-settings.json"}) {
      SCOPED_TRACE(file);
      const std::string path = env.data_dir() + "/" + file;
      if (c.before) {
        env.dir.write(std::string("data/") + file, "{}");
        ::chmod(path.c_str(), *c.before);
      }
      Json r = std::string(file) == "deepseek-settings.json" ? app->assistant().set_claude_deepseek_credentials("sk-ds")
                                                            : app->assistant().set_claude_api_key("sk-ant");
      EXPECT_EQ(r["ok"], true) << r;
      EXPECT_EQ(mode(path), c.after);
    }
  }
}
#endif

TEST(AnthropicKey, KeptPrivateInQuilletsOwnFileAndTheUsersCliSettingsUntouched) {
  testing::AssistantEnv env;
  auto app = env.make();
  const std::string users = R"J({"theme":"dark","permissions":{"deny":["Bash(rm:*)"]}})J";
  std::filesystem::create_directories(env.home_dir() + "/.claude");
  env.dir.write("home/.claude/settings.json", users);
  const std::string file = env.data_dir() + "/anthropic-settings.json";

  EXPECT_EQ(app->assistant().set_claude_api_key("  sk-ant-1  "), Json({{"ok", true}}));
  EXPECT_EQ(Json::parse(env.dir.read("data/anthropic-settings.json")), Json({{"env", {{"ANTHROPIC_API_KEY", "sk-ant-1"}}}}));
  EXPECT_EQ(env.dir.read("home/.claude/settings.json"), users);
  EXPECT_EQ(app->assistant().api_key(), "sk-ant-1");
#ifndef _WIN32
  EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(file).permissions()) & 0777, 0600u);
#endif
  app->assistant().set_claude_api_key(nullptr);
  EXPECT_EQ(Json::parse(env.dir.read("data/anthropic-settings.json")), Json({{"env", Json::object()}}));
  EXPECT_EQ(app->assistant().api_key(), "");

  // A file that cannot be read is left as it is, and the call says so.
  for (const char* lang : {"en", "zh-Hant"}) {
    app->set_language(lang);
    env.dir.write("data/anthropic-settings.json", R"({"env":{"ANTHROPIC_API_KEY":"kept",}})");
    Json r = app->assistant().set_claude_api_key("sk-ant-2");
    EXPECT_EQ(r["ok"], false);
    EXPECT_NE(r["error"].get<std::string>().find("anthropic-settings.json"), std::string::npos) << r;
    EXPECT_EQ(env.dir.read("data/anthropic-settings.json"), R"({"env":{"ANTHROPIC_API_KEY":"kept",}})");
  }
}

class ModelList : public ::testing::Test {
 protected:
  void write_settings(const std::string& base, const Json& token = "sk-ds") {
    Json env_json{{"ANTHROPIC_BASE_URL", base}};
    if (!token.is_null()) env_json["ANTHROPIC_AUTH_TOKEN"] = token;
    env.dir.write("data/deepseek-settings.json", Json{{"env", env_json}}.dump());
  }
  testing::AssistantEnv env;
};

TEST_F(ModelList, AnswersOfTheServiceBecomeTheListOrTheFallback) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    Json expected;
  };
  const Json fallback = Json::array({"deepseek-chat", "deepseek-reasoner"});
  const std::vector<Case> cases = {
      {"ids in order",
       200,
       R"({"data":[{"id":"m-2"},{"id":""},"junk",{"name":"x"},{"id":"m-1"}]})",
       {{"ok", true}, {"models", {"m-2", "m-1"}}, {"current", ""}, {"source", "api"}}},
      {"empty list",
       200,
       R"({"data":[]})",
       {{"ok", false}, {"models", fallback}, {"current", ""}, {"source", "fallback"}, {"error", "empty model list"}}},
      {"no data",
       200,
       R"({})",
       {{"ok", false}, {"models", fallback}, {"current", ""}, {"source", "fallback"}, {"error", "empty model list"}}},
      {"unauthorised",
       401,
       R"({"error":"bad key"})",
       {{"ok", false},
        {"models", fallback},
        {"current", ""},
        {"source", "fallback"},
        {"error", "HTTP 401"},
        {"http_status", 401}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LocalHttpServer server(
        [&](const testing::HttpRequest&) { return testing::HttpAnswer{testing::http_response(c.status, c.body)}; });
    write_settings(server.url() + "/anthropic//");
    auto app = env.make();
    EXPECT_EQ(app->call("claude_get_deepseek_models", Json::array()).result, c.expected);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/models");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-ds");
  }
}

TEST_F(ModelList, ABodyThatIsNotJsonIsAFetchFailure) {
  testing::LocalHttpServer server([](const testing::HttpRequest&) {
    return testing::HttpAnswer{testing::http_response(200, "<html>", "text/html")};
  });
  write_settings(server.url());
  auto app = env.make();
  Json r = app->assistant().claude_get_deepseek_models();
  EXPECT_EQ(r["source"], "fallback");
  EXPECT_EQ(r["error"].get<std::string>().rfind("fetch: ", 0), 0u) << r.dump();
}

TEST_F(ModelList, AServerThatNeverAnswersIsGivenUpAfterEightSeconds) {
  testing::LocalHttpServer server([](const testing::HttpRequest&) { return testing::HttpAnswer{"", true}; });
  write_settings(server.url() + "/anthropic");
  auto app = env.make();
  auto started = std::chrono::steady_clock::now();
  Json r = app->assistant().claude_get_deepseek_models();
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 7900ms);
  EXPECT_LT(took, 12s);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["models"], Json::array({"deepseek-chat", "deepseek-reasoner"}));
  EXPECT_EQ(r["error"].get<std::string>().rfind("fetch: ", 0), 0u) << r.dump();
}

TEST_F(ModelList, MissingOrIncompleteSettingsNeverReachTheNetwork) {
  auto app = env.make();
  app->assistant().set_claude_deepseek_model("picked");
  EXPECT_EQ(app->assistant().claude_get_deepseek_models(), Json({{"ok", false},
                                                     {"models", {"deepseek-chat", "deepseek-reasoner"}},
                                                     {"current", "picked"},
                                                     {"source", "fallback"},
                                                     {"error", "settings file not found"}}));
  write_settings("http://127.0.0.1:9", nullptr);
  Json r = app->assistant().claude_get_deepseek_models();
  EXPECT_EQ(r["error"].get<std::string>().rfind("settings parse: ", 0), 0u) << r.dump();
  env.dir.write("data/deepseek-settings.json", "[1,2]");
  r = app->assistant().claude_get_deepseek_models();
  EXPECT_EQ(r["error"].get<std::string>().rfind("settings parse: ", 0), 0u) << r.dump();
}

}  // namespace
}  // namespace quillet
