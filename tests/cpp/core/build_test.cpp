// Building an application: plugin order, configuration sections, failures, state, start-up hook.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/app.hpp"
#include "host/plugins.hpp"
#include "host/testing.hpp"

namespace {

using host::testing::TestApp;

// Shared log for the recording plugins. Each entry is the plugin's name, a space and its
// configuration section as compact JSON, so one vector shows both the order of initialisation and
// the section each plugin received.
struct Record {
  std::vector<std::string> initialised;  // "<name> <section>"
};

// Test plugin whose initialize logs its section into a Record and then returns the failure given
// at construction, so a test can make any plugin in the chain fail. Its only command, "which",
// answers with the plugin's name, which shows that a key still routes to a plugin of that name.
class RecordingPlugin final : public host::Plugin {
 public:
  RecordingPlugin(std::string name, Record& record, std::optional<std::string> failure = {})
      : name_(std::move(name)), record_(record), failure_(std::move(failure)) {}
  std::string name() const override { return name_; }
  // The section is dumped before the failure is returned, so a failing plugin still appears in the
  // log. That is how the failure test can see that "b" ran but "c" did not.
  std::optional<std::string> initialize(host::App&, const host::Json& config) override {
    record_.initialised.push_back(name_ + " " + config.dump());
    // A nullopt here means success. Any text becomes this plugin's build error.
    return failure_;
  }
  std::vector<host::Command> commands() override {
    // The lambda captures this, so the answer reads name_ from whichever object the builder kept.
    return {{"which", {}, host::RunsOn::main, [this](host::App&, const host::Call&) -> host::Result { return name_; }}};
  }

 private:
  std::string name_;
  // This is a reference, so the Record must outlive the TestApp that owns the plugin. Each test
  // ensures this by declaring the Record before the app.
  Record& record_;
  std::optional<std::string> failure_;
};

// Context that grants only "plugin:b|which" and gives sections to "c" and "a" but none to "b".
// This lets the tests show that a plugin with no section is initialised with null.
host::AppContext context_with_sections() {
  auto context = host::testing::context_allowing({"plugin:b|which"});
  context.config.plugins = host::Json::parse(R"({"c": {"open": true}, "a": {"x": 1}})");
  return context;
}

TEST(Build, InitialisesEachPluginOnceInRegistrationOrderWithItsSection) {
  Record record;
  host::Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("a", record))
      .plugin(std::make_unique<RecordingPlugin>("b", record))
      .plugin(std::make_unique<RecordingPlugin>("c", record));
  TestApp app(std::move(builder), context_with_sections());
  ASSERT_FALSE(app.build_error()) << *app.build_error();
  // "b" has no section, so it receives null, which dumps as "null". The log follows registration
  // order a, b, c.
  EXPECT_EQ(record.initialised,
            (std::vector<std::string>{"a {\"x\":1}", "b null", "c {\"open\":true}"}));
}

TEST(Build, APluginOfTheSameNameReplacesTheEarlierOne) {
  Record first, second;
  host::Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("b", first))
      .plugin(std::make_unique<RecordingPlugin>("a", second))
      .plugin(std::make_unique<RecordingPlugin>("b", second));
  TestApp app(std::move(builder), context_with_sections());
  ASSERT_FALSE(app.build_error());
  // The earlier "b" was dropped before initialisation, so its Record stays empty.
  EXPECT_TRUE(first.initialised.empty());
  // The log reads a, then b. The replacement is initialised at its own, later registration
  // position, not in the slot of the plugin it replaced.
  EXPECT_EQ(second.initialised, (std::vector<std::string>{"a {\"x\":1}", "b null"}));
  auto answer = app.invoke("plugin:b|which");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, "b");
}

TEST(Build, TheFirstFailingPluginEndsTheBuildWithItsError) {
  Record record;
  host::Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("a", record))
      .plugin(std::make_unique<RecordingPlugin>("b", record, "no device"))
      .plugin(std::make_unique<RecordingPlugin>("c", record, "never reached"));
  TestApp app(std::move(builder), context_with_sections());
  ASSERT_TRUE(app.build_error());
  // The host prefixes the plugin's own text with its name in backticks.
  EXPECT_EQ(*app.build_error(), "failed to initialize plugin `b`: no device");
  // "c" never appears: the build stops at the first failure, so later plugins are never
  // initialised.
  EXPECT_EQ(record.initialised, (std::vector<std::string>{"a {\"x\":1}", "b null"}));
}

// Uses the real updater plugin. Each expected text carries the "failed to initialize plugin"
// prefix exactly once, so the plugin's own message must not add its own prefix.
TEST(Build, APluginsStartUpErrorIsNamedOnce) {
  struct Case {
    const char* section;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"null", "failed to initialize plugin `updater`: the configuration must be an object"},
      {R"({"endpoints": []})", "failed to initialize plugin `updater`: `endpoints` must be a non-empty list of addresses"},
      {R"({"endpoints": ["https://e.test/latest.json"], "pubkey": "", "userAgent": 1})",
       "failed to initialize plugin `updater`: `userAgent` must be a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    host::Builder builder;
    builder.plugin(host::plugins::updater());
    auto context = host::testing::context_allowing({});
    context.config.plugins = host::Json::object();
    host::Json section = host::Json::parse(c.section);
    // The "null" case adds no key at all. The updater is then given the section for an absent key,
    // and it refuses that as not an object.
    if (!section.is_null()) context.config.plugins["updater"] = section;
    TestApp app(std::move(builder), std::move(context));
    ASSERT_TRUE(app.build_error());
    EXPECT_EQ(*app.build_error(), c.error);
  }
}

TEST(Build, HostPluginsComeBeforeTheProgramsAndAreInitialised) {
  host::Builder builder;
  // A builder with no plugins and the default test context. The host's own window and event
  // plugins are still registered, and they come first.
  TestApp app(std::move(builder));
  ASSERT_FALSE(app.build_error());
  const std::vector<std::string> names = app.plugin_names();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "window");
  EXPECT_EQ(names[1], "event");
}

// The copy constructor is deleted, which also suppresses the implicit move. So manage<Counter>(40)
// must construct the value in place, and state<Counter>() must hand out a reference. Any copy
// would not compile.
struct Counter {
  explicit Counter(int start) : value(start) {}
  Counter(const Counter&) = delete;
  int value;
};

TEST(State, OneValuePerTypeReachableFromTheHookAndFromCommands) {
  host::Builder builder;
  builder.manage<Counter>(40);
  // The hook raises 40 to 41 and the command raises it to 42. The final 42 proves that both reach
  // the same stored value.
  builder.setup([](host::App& app) -> std::optional<std::string> {
    app.state<Counter>().value += 1;
    return std::nullopt;
  });
  builder.commands({{"bump", {}, host::RunsOn::main,
                     [](host::App& app, const host::Call&) -> host::Result { return ++app.state<Counter>().value; }}});
  builder.program_window("main");
  TestApp app(std::move(builder));
  ASSERT_FALSE(app.build_error());
  // run_setup returns nullopt when the hook succeeds, so false here means success.
  EXPECT_FALSE(app.run_setup());
  auto answer = app.invoke("bump");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, 42);
  // Copies of the handle see the same value.
  host::App copy = app.app();
  EXPECT_EQ(copy.state<Counter>().value, 42);
  EXPECT_FALSE(copy.has_state<std::string>());
  // Asking for a type that was never managed throws; it does not create a value.
  EXPECT_THROW(copy.state<std::string>(), std::logic_error);
}

TEST(State, ASecondValueOfTheSameTypeFailsTheBuild) {
  host::Builder builder;
  // A second manage of the same type does not replace the first; the build fails.
  builder.manage<Counter>(1).manage<Counter>(2);
  TestApp app(std::move(builder));
  ASSERT_TRUE(app.build_error());
  EXPECT_NE(app.build_error()->find("already managed"), std::string::npos);
}

TEST(Setup, TheHooksErrorIsReported) {
  host::Builder builder;
  // The text the hook returns comes back unchanged from run_setup.
  builder.setup([](host::App&) -> std::optional<std::string> { return "no sidecar slot"; });
  TestApp app(std::move(builder));
  EXPECT_EQ(app.run_setup(), "no sidecar slot");
}

TEST(Exit, ExitAndRestartEndTheLoopWithTheirCodes) {
  {
    TestApp app{host::Builder{}};
    app.app().exit(3);
    EXPECT_FALSE(app.exit_code());  // only once the main thread runs the job
    // Running the queued jobs on the test's main thread is what ends the loop with code 3.
    app.run_jobs();
    EXPECT_EQ(app.exit_code(), 3);
    EXPECT_FALSE(app.restart_requested());
  }
  {
    TestApp app{host::Builder{}};
    // restart is called on another thread through a copied handle, so it too only queues work
    // until run_jobs.
    std::thread([handle = app.app()] { handle.restart(); }).join();
    app.run_jobs();
    // Unlike exit, restart ends the loop with this fixed code and also sets restart_requested.
    EXPECT_EQ(app.exit_code(), 2147483647);
    EXPECT_TRUE(app.restart_requested());
  }
}

TEST(ResourceDir, IsShareBesideTheExecutablesFolderNamedAfterTheProduct) {
  TestApp app{host::Builder{}};
  auto dir = app.app().resource_dir();
  ASSERT_TRUE(dir);
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  // /proc/self/exe resolves to the running test binary. The expected folder is <binary's
  // folder>/../share/test, where "test" is the product name that the default TestApp context
  // yields.
  EXPECT_EQ(*dir, exe.parent_path().parent_path() / "share" / "test");
}

}  // namespace
