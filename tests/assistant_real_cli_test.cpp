// The real Claude Code CLI from npm, pointed at a local server that speaks the
// Messages API, so the whole conversation runs offline: arguments, prompt
// files, JSON output, session resume, and both ways a key reaches the CLI.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/assistant_env.h"
#include "fakes/local_http_server.h"

namespace quillet {
namespace {

const std::string kReply =
    "I will hide the Docs fence.\n```quillet-actions\n[{\"type\":\"fence_hide\",\"fence\":\"Docs\"}]\n```";

std::string sse(const std::string& event, const Json& data) {
  return "event: " + event + "\ndata: " + data.dump() + "\n\n";
}

// One streamed assistant message holding `text`.
std::string streamed_message(const std::string& model, const std::string& text) {
  std::string body =
      sse("message_start", {{"type", "message_start"},
                            {"message",
                             {{"id", "msg_local"},
                              {"type", "message"},
                              {"role", "assistant"},
                              {"model", model},
                              {"content", Json::array()},
                              {"stop_reason", nullptr},
                              {"stop_sequence", nullptr},
                              {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}}) +
      sse("content_block_start",
          {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}) +
      sse("content_block_delta",
          {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}) +
      sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}) +
      sse("message_delta", {{"type", "message_delta"},
                            {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                            {"usage", {{"output_tokens", 5}}}}) +
      sse("message_stop", {{"type", "message_stop"}});
  return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

testing::HttpAnswer messages_api(const testing::HttpRequest& req) {
  if (req.method == "POST" && req.target.rfind("/v1/messages", 0) == 0 &&
      req.target.find("count_tokens") == std::string::npos) {
    Json body = Json::parse(req.body, nullptr, false);
    std::string model = body.is_object() ? body.value("model", "") : "";
    return {streamed_message(model, kReply)};
  }
  if (req.method == "POST") return {testing::http_response(200, R"({"input_tokens":10})")};
  return {testing::http_response(404, "{}")};
}

// The CLI where discovery looks first, the rule documents the prompt names,
// and a local server for it to talk to.
class RealCli : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cli = std::string(QUILLET_CLAUDE_CLI_DIR) + "/node_modules/.bin/claude";
    if (::access(cli.c_str(), X_OK) != 0)
      GTEST_SKIP() << "npm could not install @anthropic-ai/claude-code into " << QUILLET_CLAUDE_CLI_DIR
                   << " (see the output of the claude_cli_install test)";
    std::filesystem::create_symlink(cli, env.dir.file("bin/claude"));
    env.dir.write("module/architecture/claude規範提示詞.md", "Propose actions in one quillet-actions block.");
    env.dir.write("module/architecture/架構說明目錄.md", "Index of the rule documents.");
  }

  testing::LocalHttpServer server{messages_api};
  testing::AssistantEnv env;
  // As root the CLI accepts bypassPermissions only inside a declared sandbox.
  testing::ScopedEnv sandbox{"IS_SANDBOX", "1"};
};

TEST_F(RealCli, AnswersAndResumesItsSessionThroughTheDeepSeekSettings) {
  env.dir.write("data/deepseek-settings.json", Json{{"env",
                                                     {{"ANTHROPIC_BASE_URL", server.url()},
                                                      {"ANTHROPIC_AUTH_TOKEN", "local-token"},
                                                      {"ANTHROPIC_MODEL", "deepseek-chat"},
                                                      {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}}}}
                                                   .dump());
  auto app = env.make();
  app->assistant().set_claude_provider("deepseek");

  Json first = app->assistant().claude_send("Please tidy up. marker-7731", false, nullptr, 120);
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["reply"], kReply);

  Json second = app->assistant().claude_send("And the second request.", false, nullptr, 120);
  ASSERT_EQ(second["ok"], true) << second.dump();
  EXPECT_EQ(second["reply"], kReply);

  std::vector<Json> message_bodies;
  for (const auto& req : server.requests()) {
    if (req.target.rfind("/v1/messages", 0) != 0 || req.target.find("count_tokens") != std::string::npos) continue;
    EXPECT_EQ(req.header("Authorization"), "Bearer local-token");
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_object() && body.contains("messages")) message_bodies.push_back(body);
  }
  ASSERT_GE(message_bodies.size(), 2u);
  const Json& last = message_bodies.back();
  EXPECT_EQ(last["model"], "deepseek-chat");
  // The resumed session carries the first message and our system prompt.
  EXPECT_NE(last["messages"].dump().find("marker-7731"), std::string::npos);
  EXPECT_NE(last["messages"].dump().find("And the second request."), std::string::npos);
  EXPECT_NE(last["system"].dump().find("Quillet"), std::string::npos);
}

TEST_F(RealCli, AnAnthropicKeyGivenToQuilletIsTheKeyTheCliSends) {
  // The service's address is the one thing pointed elsewhere: the key takes
  // the route a user's key takes.
  testing::ScopedEnv base("ANTHROPIC_BASE_URL", server.url());
  testing::ScopedEnv quiet("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  auto app = env.make();
  EXPECT_EQ(app->assistant().claude_ai_state()["ready"], false) << "no way to send a message yet";
  ASSERT_EQ(app->assistant().set_claude_api_key("sk-ant-local-key-1")["ok"], true);
  EXPECT_EQ(app->assistant().claude_ai_state()["ready"], true);

  Json reply = app->assistant().claude_send("Please tidy up.", false, nullptr, 120);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["reply"], kReply);
  int sent = 0;
  for (const auto& req : server.requests()) {
    if (req.target.rfind("/v1/messages", 0) != 0) continue;
    EXPECT_EQ(req.header("x-api-key"), "sk-ant-local-key-1");
    ++sent;
  }
  EXPECT_GT(sent, 0);
}

}  // namespace
}  // namespace quillet
