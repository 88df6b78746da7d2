// Command routing: plugin keys through the access check, the program's commands, unknown names,
// argument errors, and one answer per call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/app.hpp"
#include "host/testing.hpp"

namespace {

using host::Json;
using host::testing::TestApp;

using host::ArgKind;
using host::Call;
using host::Result;
using host::RunsOn;

// A plugin "echo" with a synchronous, an argument-checked, a twice-answering, a silent, a
// threaded and a failing command, and two that run on the host's workers.
class EchoPlugin final : public host::Plugin {
 public:
  // The plugin's commands are addressed as "plugin:echo|<name>".
  std::string name() const override { return "echo"; }
  std::vector<host::Command> commands() override {
    return {
        {"back", {}, RunsOn::main, [](host::App&, const Call& call) -> Result { return call.args(); }},
        {"text", {host::required("text", ArgKind::text)}, RunsOn::main,
         [](host::App&, const Call& call) -> Result { return call.text("text"); }},
        {"kinds",
         {host::required("n", ArgKind::unsigned_integer), host::optional("i", ArgKind::integer),
          host::optional("b", ArgKind::boolean), host::optional("o", ArgKind::object),
          host::optional("short", ArgKind::text,
                         [](const Json& v) -> std::optional<std::string> {
                           // The custom check runs on a value that already passed the text check.
                           // nullopt accepts it; any returned text follows the usual "invalid args
                           // `short`" prefix.
                           if (v.get<std::string>().size() <= 3) return std::nullopt;
                           return "longer than 3";
                         })},
         RunsOn::main,
         [](host::App&, const Call& call) -> Result {
           // The answer reads only n and b. flag yields false for an absent or null b, as the null
           // case further down shows.
           return Json{{"n", call.unsigned_integer("n")}, {"b", call.flag("b")}};
         }},
        {"twice", {}, RunsOn::main,
         [](host::App&, const Call& call) -> Result {
           // Answers through the reply twice and then again by return value.
           call.reply().resolve(1);
           call.reply().reject("late");
           return 2;
         }},
        // Keeps no copy of the reply and gives no answer.
        {"drop", {}, RunsOn::main, [](host::App&, const Call&) { return Result::later(); }},
        {"later", {}, RunsOn::main,
         [](host::App&, const Call& call) {
           // The reply is copied into a detached thread. Result::later tells the router that the
           // answer will come later through that reply.
           std::thread([reply = call.reply()] { reply.resolve("from a thread"); }).detach();
           return Result::later();
         }},
        {"throws", {}, RunsOn::main,
         [](host::App&, const Call&) -> Result { throw std::runtime_error("disk on fire"); }},
        {"refuses", {}, RunsOn::main, [](host::App&, const Call&) -> Result { return host::fail("no"); }},
        {"where", {}, RunsOn::worker,
         [main = std::this_thread::get_id()](host::App&, const Call&) -> Result {
           // Captures the id of the thread that built the command list, the test's main thread,
           // and compares it with the thread that runs the call.
           return std::this_thread::get_id() == main ? "main" : "worker";
         }},
        // Each call appends its number after a pause: out of order if two ever ran at once.
        {"in_order", {host::required("n", ArgKind::unsigned_integer)}, RunsOn::worker_in_order,
         [this](host::App&, const Call& call) -> Result {
           // Even numbers pause 5 ms, so an odd call queued after one would overtake it if the two
           // ran at once. order_ is shared across calls and guarded by mutex_. Each call answers
           // with the whole list so far.
           const auto n = call.unsigned_integer("n");
           std::this_thread::sleep_for(std::chrono::milliseconds(n % 2 == 0 ? 5 : 0));
           std::lock_guard lock(mutex_);
           order_.push_back(n);
           return order_;
         }},
    };
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint64_t> order_;
};

// Also grants "plugin:echo|missing" and "plugin:nothing|here". Those keys pass the access check,
// so the routing errors that follow it can be reached.
host::AppContext context() {
  return host::testing::context_allowing({"plugin:echo|back", "plugin:echo|text", "plugin:echo|kinds",
                                          "plugin:echo|twice", "plugin:echo|drop", "plugin:echo|later",
                                          "plugin:echo|throws", "plugin:echo|refuses", "plugin:echo|where",
                                          "plugin:echo|in_order", "plugin:echo|missing", "plugin:nothing|here"});
}

// Program commands carry no plugin prefix. program_window("main") holds them to the window
// labelled main.
host::Builder builder() {
  host::Builder b;
  b.plugin(std::make_unique<EchoPlugin>());
  b.commands({
      {"program_ping", {}, RunsOn::main,
       [](host::App&, const Call& call) -> Result { return Json{{"origin", call.origin().url}, {"args", call.args()}}; }},
      {"program_needs_payload", {host::required("payload", ArgKind::text)}, RunsOn::main,
       [](host::App&, const Call& call) -> Result { return call.text("payload"); }},
  });
  b.program_window("main");
  return b;
}

// The local main origin with both its window and webview labels replaced. The address stays local,
// so only the label decides the outcome.
host::Origin in_window(const std::string& label) {
  auto origin = host::testing::local_main();
  origin.window_label = origin.webview_label = label;
  return origin;
}

// One routing case. value holds the expected answer on success, or the error text when ok is
// false.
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
  // A granted key for a missing plugin or command fails only after the access check. Remote pages
  // and windows without the grant get the access-check text even for plugin commands.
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
      {"failure given back by a command", "plugin:echo|refuses", {}, local, false, "no"},
      {"arguments that are no object", "plugin:echo|back", Json::array({1}), local, false,
       "invalid args for command `plugin:echo|back`: expected an object"},
  };
  TestApp app(builder(), context());
  ASSERT_FALSE(app.build_error()) << *app.build_error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // send only queues the message. The answer appears once run_jobs has run the command, and
    // answers collects it by id and webview.
    const auto id = app.send(c.key, c.args, c.origin);
    app.run_jobs();
    auto answers = app.answers(id, c.origin.webview_label);
    // Exactly one answer per call, whichever way the call ends.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, c.ok);
    EXPECT_EQ(answers[0].value, c.value);
  }
}

// The program's commands are held to the window the program names; naming none opens them to no
// page.
TEST(Routing, ProgramCommandsAnswerOnlyTheProgramsWindow) {
  struct WindowCase {
    const char* name;
    const char* program_window;  // nothing: not named
    const char* caller;
    bool ok;
  } cases[] = {
      {"the named window", "main", "main", true},
      {"another window", "side", "main", false},
      {"no window named", nullptr, "main", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::Builder b;
    b.commands({{"program_ping", {}, RunsOn::main, [](host::App&, const Call&) -> Result { return true; }}});
    // nullptr leaves the program window unset, so even the main window is refused.
    if (c.program_window) b.program_window(c.program_window);
    TestApp app(std::move(b), context());
    ASSERT_FALSE(app.build_error()) << *app.build_error();
    auto answer = app.invoke("program_ping", Json::object(), in_window(c.caller));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, c.ok) << answer->value;
    if (!c.ok) {
      // The refusal names the caller's window label.
      EXPECT_EQ(answer->value, std::string("Command program_ping not allowed from window ") + c.caller);
    }
  }
}

// `depth` arrays, one inside the other.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(PageMessages, NestingIsBoundedAndAMessageWithoutAUsableIdIsDropped) {
  TestApp app(builder(), context());
  const std::string too_deep = "invalid args for command `plugin:echo|back`: nested deeper than 512 levels";
  using host::testing::Answer;
  // One raw message for the page channel. Each case either expects a single answer for id 5, or
  // nothing at all when the message cannot be answered.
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
      // JSON.stringify writes a string's lone surrogates as escapes a strict parser refuses.
      {"a lone surrogate", R"({"id":5,"cmd":"plugin:echo|back","args":{"u":"https://example.com/\ud800"}})",
       Answer{true, Json{{"u", "https://example.com/\xEF\xBF\xBD"}}}},
      {"a lone surrogate in a key", R"({"id":5,"cmd":"plugin:echo|back","args":{"x":{"\uDC00":1}}})",
       Answer{true, Json{{"x", Json{{"\xEF\xBF\xBD", 1}}}}}},
      {"a surrogate pair and an escaped backslash", R"({"id":5,"cmd":"plugin:echo|back","args":{"s":"\ud83d\ude00\\ud800"}})",
       Answer{true, Json{{"s", "\xF0\x9F\x98\x80\\ud800"}}}},
      {"the id itself too deep", R"({"id":)" + nested(100000) + R"(,"cmd":"plugin:echo|back"})", std::nullopt},
      {"no id", R"({"cmd":"plugin:echo|back","args":{}})", std::nullopt},
      {"a text id", R"({"id":"5","cmd":"plugin:echo|back"})", std::nullopt},
      {"a negative id", R"({"id":-5,"cmd":"plugin:echo|back"})", std::nullopt},
      {"not one JSON text", R"({"id":5,"cmd":"plugin:echo|back"} {})", std::nullopt},
      {"a list", nested(100000), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app per case keeps one case's page messages from mixing with another's.
    TestApp fresh(builder(), context());
    fresh.post(c.text);
    auto answers = fresh.answers(5);
    if (!c.answer) {
      // A dropped message produces no page message at all, not even an error.
      EXPECT_TRUE(fresh.page_messages().empty());
      continue;
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, c.answer->ok);
    EXPECT_EQ(answers[0].value, c.answer->value);
  }
  // The same application goes on answering after every kind of message.
  for (const auto& c : cases) app.post(c.text);
  // After every case has been posted to one app, a new id is still answered normally.
  app.post(R"({"id":77,"cmd":"plugin:echo|back","args":{"after":true}})");
  auto after = app.answers(77);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].value, (Json{{"after", true}}));
}

// A message costs what its length costs: many keys are read in one pass, up to as many values
// as a message may hold; a message with more, or a text longer than the bound, is answered with
// the reason, read no further than its id and command.
TEST(PageMessages, SizeIsBoundedAndKeysCostWhatTheirLengthCosts) {
  using host::testing::Answer;
  TestApp app(builder(), context());
  // The message object, its id, cmd and args, then `n` members: 4 + n values. At the bound:
  auto keys = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return text;
  };
  // 99995 keys plus a repeated "k7" make 99996 members, and 4 + 99996 = 100000 values, exactly the
  // bound. The repeat leaves 99995 keys, with the later value kept for k7.
  app.post(R"({"id":1,"cmd":"plugin:echo|back","args":{)" + keys(99995) + R"(,"k7":"last"}})");
  auto many = app.answers(1);
  ASSERT_EQ(many.size(), 1u);
  ASSERT_TRUE(many[0].ok);
  ASSERT_EQ(many[0].value.size(), 99995u);
  EXPECT_EQ(many[0].value.begin().key(), "k0");
  EXPECT_EQ((--many[0].value.end()).key(), "k99994");
  EXPECT_EQ(many[0].value["k7"], "last");
  // 99997 members make 100001 values, one past the bound. 200000 is far past it.
  for (int n : {99997, 200000}) {
    SCOPED_TRACE(n);
    app.post(R"({"id":10,"cmd":"plugin:echo|back","args":{)" + keys(n) + "}}");
  }
  const auto refused = Answer{false, "invalid args for command `plugin:echo|back`: the message holds more than 100000 values"};
  // Both over-long messages are answered, each once, under their shared id 10.
  ASSERT_EQ(app.answers(10).size(), 2u);
  for (const auto& answer : app.answers(10)) {
    EXPECT_EQ(answer.ok, refused.ok);
    EXPECT_EQ(answer.value, refused.value);
  }

  // 8 MiB, the 8388608 bytes named in the refusal.
  const std::size_t limit = 8 * 1024 * 1024;
  // A message of `bytes` bytes: `head`, then a text member padded to fill it, then `tail`.
  auto message = [](std::size_t bytes, const std::string& head, const std::string& tail) {
    // Builds head, then "pad":", then enough p's, a closing quote and tail, so the result is
    // exactly `bytes` long. `bytes` must be at least the length of head, the pad prefix, one quote
    // and tail together.
    std::string text = head + R"("pad":")";
    text += std::string(bytes - text.size() - 1 - tail.size(), 'p');
    return text + "\"" + tail;
  };
  const std::string at_limit = message(limit, R"({"id":2,"cmd":"plugin:echo|text","args":{"text":"short",)", "}}");
  ASSERT_EQ(at_limit.size(), limit);
  app.post(at_limit);
  EXPECT_EQ(app.answers(2).size(), 1u);
  EXPECT_EQ(app.answers(2).at(0).value, Json("short"));
  // One byte over the bound, but the id and command come first, so it is answered with the reason.
  app.post(message(limit + 1, R"({"id":3,"cmd":"plugin:echo|text","args":{"text":"short",)", "}}"));
  ASSERT_EQ(app.answers(3).size(), 1u);
  EXPECT_EQ(app.answers(3)[0].ok, false);
  EXPECT_EQ(app.answers(3)[0].value,
            Json("invalid args for command `plugin:echo|text`: the message is larger than 8388608 bytes"));
  // Too long and without its id and command first: nothing to answer, so it is dropped.
  const std::size_t before = app.page_messages().size();
  // The id and command come after the args, so nothing can be answered and the message is dropped.
  app.post(message(limit + 1, R"({"args":{)", R"(},"id":4,"cmd":"plugin:echo|text"})"));
  // The id comes first but the command follows the args, so this message is dropped too.
  app.post(message(limit + 1, R"({"id":5,"args":{)", R"(},"cmd":"plugin:echo|text"})"));
  EXPECT_EQ(app.page_messages().size(), before);
  // The app keeps answering after the dropped messages.
  app.post(R"({"id":6,"cmd":"plugin:echo|text","args":{"text":"after"}})");
  ASSERT_EQ(app.answers(6).size(), 1u);
  EXPECT_EQ(app.answers(6)[0].value, Json("after"));
}

TEST(Routing, ArgumentErrorsNameTheFullCommandKeyAndTheArgument) {
  TestApp app(builder(), context());
  struct ArgCase {
    std::string key;
    Json args;
    std::string text;
  };
  const std::vector<ArgCase> cases = {
      {"plugin:echo|text", Json::object(), "invalid args `text` for command `plugin:echo|text`: missing required key"},
      {"plugin:echo|text", {{"text", 5}},
       "invalid args `text` for command `plugin:echo|text`: expected a string, got number"},
      {"plugin:echo|kinds", {{"n", -1}}, "invalid args `n` for command `plugin:echo|kinds`: expected a non-negative integer"},
      {"plugin:echo|kinds", {{"n", 1.5}}, "invalid args `n` for command `plugin:echo|kinds`: expected a non-negative integer"},
      {"plugin:echo|kinds", {{"n", 1}, {"i", "2"}}, "invalid args `i` for command `plugin:echo|kinds`: expected an integer"},
      {"plugin:echo|kinds", {{"n", 1}, {"b", 0}}, "invalid args `b` for command `plugin:echo|kinds`: expected a boolean"},
      {"plugin:echo|kinds", {{"n", 1}, {"o", Json::array()}},
       "invalid args `o` for command `plugin:echo|kinds`: expected an object"},
      {"plugin:echo|kinds", {{"n", 1}, {"short", "long"}}, "invalid args `short` for command `plugin:echo|kinds`: longer than 3"},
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
  // Optional arguments may be absent or null; a negative integer is still an integer.
  auto kinds = app.invoke("plugin:echo|kinds", {{"n", 7}, {"i", -2}, {"b", nullptr}, {"short", "abc"}});
  ASSERT_TRUE(kinds);
  EXPECT_EQ(kinds->value, (Json{{"n", 7}, {"b", false}}));
}

TEST(Routing, WorkerRowsRunOffTheMainThreadAndThoseInOrderOneAtATime) {
  TestApp app(builder(), context());
  // Worker rows answer off the main loop, so the test waits for the answer instead of running
  // jobs.
  auto where = app.await_answers(app.send("plugin:echo|where"));
  ASSERT_EQ(where.size(), 1u);
  EXPECT_EQ(where[0].value, "worker");

  std::vector<std::uint64_t> ids;
  // All eight calls are queued before any answer is awaited.
  for (int n = 0; n < 8; ++n) ids.push_back(app.send("plugin:echo|in_order", {{"n", n}}));
  auto last = app.await_answers(ids.back());
  ASSERT_EQ(last.size(), 1u);
  // The last answer lists 0 through 7 in order. Each call therefore ran only after the one before
  // it had finished, despite the pauses on even numbers.
  EXPECT_EQ(last[0].value, (Json{0, 1, 2, 3, 4, 5, 6, 7}));
  for (auto id : ids) EXPECT_EQ(app.answers(id).size(), 1u);
}

TEST(Routing, WorkRunningWhenTheApplicationEndsFinishesFirst) {
  // Shared so that the flags outlive the app destroyed at the end of the block below.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto saw_ending = std::make_shared<std::atomic<bool>>(false);
  {
    host::Builder b;
    b.program_window("main");
    b.commands({{"slow", {}, RunsOn::worker, [finished, saw_ending](host::App&, const Call& call) -> Result {
                   // Long work that stops early once the program ends.
                   for (int i = 0; i < 10000 && !call.ending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                   // Records whether the loop ended because the program was ending rather than by
                   // running all iterations.
                   saw_ending->store(call.ending());
                   finished->store(true);
                   return nullptr;
                 }}});
    TestApp app(std::move(b), context());
    app.send("slow");
    // Gives the worker time to start before the app is destroyed at the closing brace.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Destruction waited for the running command, and the command saw the end being signalled.
  EXPECT_TRUE(finished->load());
  EXPECT_TRUE(saw_ending->load());
}

TEST(ThreadChecks, MainThreadFunctionsEndTheProgramLoudlyWhenCalledElsewhere) {
  // The threadsafe style runs each death test in a fresh process, because the tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct DeathCase {
    const char* function;
    std::function<void(TestApp&)> call;  // made on another thread
  };
  const std::vector<DeathCase> cases = {
      {"page_reply", [](TestApp& app) { app.send("plugin:echo|back"); }},
      {"receive_page_message", [](TestApp& app) { app.post(R"({"id":1,"cmd":"plugin:echo|back"})"); }},
      {"page_reset", [](TestApp& app) { app.reload(); }},
      {"add_window", [](TestApp& app) { app.add_window("w", nullptr); }},
      {"unlisten", [](TestApp& app) { app.app().unlisten("main", "e", 1); }},
      {"window", [](TestApp& app) { app.app().window("main"); }},
      {"run_main_jobs", [](TestApp& app) { app.run_jobs(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // Each case builds its app inside the death statement and makes its call from a second thread.
    // The expected text is a regular expression, so the brackets are escaped.
    EXPECT_DEATH(
        {
          TestApp app(builder(), context());
          std::thread([&] { c.call(app); }).join();
        },
        std::string("\\[host\\] ") + c.function + " must be called on the main thread");
  }
}

}  // namespace
