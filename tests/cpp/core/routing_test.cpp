// Command routing: plugin keys through the access check, the program's commands, unknown names,
// argument errors, and one answer per call.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/app.hpp"
#include "host/testing.hpp"

namespace {

using host::Json;
using host::testing::TestApp;

// A plugin "echo" with a synchronous, an argument-checked, a twice-answering, a silent and a
// threaded command.
class EchoPlugin final : public host::Plugin {
 public:
  std::string name() const override { return "echo"; }
  bool handle(host::App&, host::Invocation& call) override {
    if (call.command == "back") {
      call.reply.resolve(call.args);
    } else if (call.command == "text") {
      call.reply.resolve(host::required_string(call, "text"));
    } else if (call.command == "twice") {
      call.reply.resolve(1);
      call.reply.resolve(2);
      call.reply.reject("late");
    } else if (call.command == "drop") {
      // returns without answering and keeps no copy of the reply
    } else if (call.command == "later") {
      std::thread([reply = call.reply] { reply.resolve("from a thread"); }).detach();
    } else if (call.command == "throws") {
      throw std::runtime_error("disk on fire");
    } else {
      return false;
    }
    return true;
  }
};

host::AppContext context() {
  return host::testing::context_allowing({"plugin:echo|back", "plugin:echo|text", "plugin:echo|twice",
                                          "plugin:echo|drop", "plugin:echo|later", "plugin:echo|throws",
                                          "plugin:echo|missing", "plugin:nothing|here"});
}

host::Builder builder() {
  host::Builder b;
  b.plugin(std::make_unique<EchoPlugin>());
  b.invoke_handler([](host::App&, host::Invocation& call) {
    if (call.command == "program_ping") {
      call.reply.resolve(Json{{"origin", call.origin.url}, {"args", call.args}});
      return true;
    }
    if (call.command == "program_needs_payload") {
      call.reply.resolve(host::required_string(call, "payload"));
      return true;
    }
    return false;
  });
  return b;
}

host::Origin in_window(const std::string& label) {
  auto origin = host::testing::local_main();
  origin.window_label = origin.webview_label = label;
  return origin;
}

struct Case {
  const char* name;
  std::string key;
  Json args;
  host::Origin origin;
  bool ok;
  Json value;
};

TEST(Routing, AnswersEveryKindOfKey) {
  const auto local = host::testing::local_main();
  const std::vector<Case> cases = {
      {"granted plugin command", "plugin:echo|back", {{"a", 1}}, local, true, {{"a", 1}}},
      {"plugin command not granted", "plugin:echo|secret", {}, local, false,
       "Command plugin:echo|secret not allowed by ACL"},
      {"granted key of a plugin that does not exist", "plugin:nothing|here", {}, local, false,
       "plugin nothing not found"},
      {"granted key the plugin does not know", "plugin:echo|missing", {}, local, false,
       "command missing not found in plugin echo"},
      {"malformed plugin key", "plugin:echo", {}, local, false, "invalid command key plugin:echo"},
      {"program command", "program_ping", {{"b", true}}, local, true,
       {{"origin", "app://localhost/index.html"}, {"args", {{"b", true}}}}},
      {"unknown program command", "no_such_command", {}, local, false, "Command no_such_command not found"},
      {"program command from another window", "program_ping", {}, in_window("other"), false,
       "Command program_ping not allowed from window other"},
      {"program command from a remote page", "program_ping", {}, host::testing::remote_main(), false,
       "Command program_ping not allowed from https://example.com/"},
      {"plugin command from a remote page", "plugin:echo|back", {}, host::testing::remote_main(), false,
       "Command plugin:echo|back not allowed by ACL"},
      {"plugin command from a window without the grant", "plugin:echo|back", {}, in_window("other"), false,
       "Command plugin:echo|back not allowed by ACL"},
      {"failure inside a command", "plugin:echo|throws", {}, local, false, "disk on fire"},
      {"arguments that are no object", "plugin:echo|back", Json::array({1}), local, false,
       "invalid args for command `plugin:echo|back`: expected an object"},
  };
  TestApp app(builder(), context());
  ASSERT_FALSE(app.build_error()) << *app.build_error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = app.send(c.key, c.args, c.origin);
    app.run_jobs();
    auto answers = app.answers(id, c.origin.webview_label);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, c.ok);
    EXPECT_EQ(answers[0].value, c.value);
  }
}

// `depth` arrays, one inside the other.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(PageMessages, NestingIsBoundedAndAMessageWithoutAUsableIdIsDropped) {
  TestApp app(builder(), context());
  const std::string too_deep = "invalid args for command `plugin:echo|back`: nested deeper than 512 levels";
  using host::testing::Answer;
  struct MessageCase {
    const char* name;
    std::string text;
    std::optional<Answer> answer;  // for id 5; nothing when the message is dropped
  };
  // The message object, then `args`, then the arrays: 2 + n levels.
  const std::vector<MessageCase> cases = {
      {"at the bound", R"({"id":5,"cmd":"plugin:echo|back","args":{"x":)" + nested(510) + "}}",
       Answer{true, Json{{"x", Json::parse(nested(510))}}}},
      {"one past the bound", R"({"id":5,"cmd":"plugin:echo|back","args":{"x":)" + nested(511) + "}}",
       Answer{false, too_deep}},
      {"far past it", R"({"id":5,"cmd":"plugin:echo|back","args":{"x":)" + nested(100000) + "}}",
       Answer{false, too_deep}},
      {"deep before the id", R"({"args":)" + nested(100000) + R"(,"cmd":"plugin:echo|back","id":5})",
       Answer{false, too_deep}},
      {"deep program command", R"({"id":5,"cmd":"program_ping","args":{"a":[)" + nested(100000) + "]}}",
       Answer{false, "invalid args for command `program_ping`: nested deeper than 512 levels"}},
      {"no command", R"({"id":5,"args":{}})", Answer{false, "invalid message: `cmd` must be a text"}},
      {"the id itself too deep", R"({"id":)" + nested(100000) + R"(,"cmd":"plugin:echo|back"})", std::nullopt},
      {"no id", R"({"cmd":"plugin:echo|back","args":{}})", std::nullopt},
      {"a text id", R"({"id":"5","cmd":"plugin:echo|back"})", std::nullopt},
      {"a negative id", R"({"id":-5,"cmd":"plugin:echo|back"})", std::nullopt},
      {"not one JSON text", R"({"id":5,"cmd":"plugin:echo|back"} {})", std::nullopt},
      {"a list", nested(100000), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp fresh(builder(), context());
    fresh.post(c.text);
    auto answers = fresh.answers(5);
    if (!c.answer) {
      EXPECT_TRUE(fresh.page_messages().empty());
      continue;
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, c.answer->ok);
    EXPECT_EQ(answers[0].value, c.answer->value);
  }
  // The same application goes on answering after every kind of message.
  for (const auto& c : cases) app.post(c.text);
  app.post(R"({"id":77,"cmd":"plugin:echo|back","args":{"after":true}})");
  auto after = app.answers(77);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].value, (Json{{"after", true}}));
}

TEST(Routing, ArgumentErrorsNameTheCommandAndTheKey) {
  TestApp app(builder(), context());
  struct ArgCase {
    std::string key;
    Json args;
    std::string text;
  };
  const std::vector<ArgCase> cases = {
      {"plugin:echo|text", Json::object(), "invalid args `text` for command `text`: missing required key"},
      {"plugin:echo|text", {{"text", 5}}, "invalid args `text` for command `text`: expected a string, got number"},
      {"program_needs_payload", {{"payload", nullptr}},
       "invalid args `payload` for command `program_needs_payload`: missing required key"},
  };
  for (const auto& c : cases) {
    auto answer = app.invoke(c.key, c.args);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, c.text);
  }
  auto good = app.invoke("plugin:echo|text", {{"text", "fine"}});
  ASSERT_TRUE(good);
  EXPECT_EQ(good->value, "fine");
}

TEST(Routing, EveryCallIsAnsweredExactlyOnce) {
  TestApp app(builder(), context());
  const auto twice = app.send("plugin:echo|twice");
  const auto dropped = app.send("plugin:echo|drop");
  const auto later = app.send("plugin:echo|later");
  // The threaded answer arrives whenever its thread runs; keep the main loop turning until then.
  for (int i = 0; i < 2000 && app.answers(later).empty(); ++i) {
    app.run_jobs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  app.run_jobs();

  auto first = app.answers(twice);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].ok);
  EXPECT_EQ(first[0].value, 1);

  auto silent = app.answers(dropped);
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_FALSE(silent[0].ok);
  EXPECT_EQ(silent[0].value, "the command ended without an answer");

  auto threaded = app.answers(later);
  ASSERT_EQ(threaded.size(), 1u);
  EXPECT_EQ(threaded[0].value, "from a thread");
}

TEST(Routing, AnswersToAReplacedDocumentAreDropped) {
  TestApp app(builder(), context());
  // Answered before the reload, delivered after it: the new document never sees it.
  const auto id = app.send("plugin:echo|back");
  app.reload();
  app.run_jobs();
  EXPECT_TRUE(app.answers(id).empty());
  auto fresh = app.invoke("plugin:echo|back", {{"new", 1}});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->value, (Json{{"new", 1}}));
}

}  // namespace
