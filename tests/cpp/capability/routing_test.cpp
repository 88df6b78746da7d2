// The program's capability in the host's real routing (display-free test application): what the
// page in window "main" may reach, and what stops a call before any plugin or handler runs.
#include <gtest/gtest.h>

#include "app_context.hpp"
#include "capability.hpp"
#include "host/app.hpp"
#include "host/plugins.hpp"
#include "host/testing.hpp"

using host::Json;
using host::testing::TestApp;

namespace {

// Counts info() calls so tests can tell whether a window query reached the window. The count is
// mutable because info() is const. It always reports the window as maximized; the other actions do
// nothing.
class CountingWindow final : public host::WindowControl {
 public:
  host::WindowInfo info() const override {
    ++queries;
    host::WindowInfo w;
    w.maximized = true;
    return w;
  }
  void minimize() override {}
  void maximize() override {}
  void unmaximize() override {}
  void close() override {}
  mutable int queries = 0;
};

struct ProgramApp {
  // host_calls is declared before `app`, so it is already set when make_builder captures it here;
  // reordering the members would hand the builder an empty pointer.
  ProgramApp() : app(make_builder(host_calls), program_context()) {
    EXPECT_FALSE(app.build_error()) << *app.build_error();
    window = std::make_shared<CountingWindow>();
    // The counting window is attached under the label "main" after the application is built.
    app.add_window("main", window);
  }

  static host::AppContext program_context() {
    host::AppContext context = host::testing::context_allowing({});
    // Replaces the permissive authority with the program's own capability, so routing follows it.
    context.authority = build_access_authority();
    return context;
  }
  static host::Builder make_builder(std::shared_ptr<int> calls) {
    host::Builder builder;
    builder.plugin(host::plugins::fs());
    builder.plugin(host::plugins::process());
    // The host command only counts its calls, so tests can see whether routing let it run.
    builder.commands({{"sidecar_status", {}, host::RunsOn::main, [calls](host::App&, const host::Call&) -> host::Result {
                         ++*calls;
                         return false;
                       }}});
    builder.program_window(kMainWindowLabel);
    return builder;
  }

  std::shared_ptr<int> host_calls = std::make_shared<int>(0);
  TestApp app;
  std::shared_ptr<CountingWindow> window;
};

}  // namespace

TEST(ProgramRouting, GrantedWindowQueryRunsOnceDespiteTwoGrants) {
  ProgramApp p;
  // send() queues the call; its answer exists only after run_jobs() runs the queued work.
  auto id = p.app.send("plugin:window|is_maximized");
  p.app.run_jobs();
  auto answers = p.app.answers(id);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok) << answers[0].value;
  EXPECT_EQ(answers[0].value, Json(true));
  // One query shows the command ran once even though the capability grants it twice.
  EXPECT_EQ(p.window->queries, 1);
}

TEST(ProgramRouting, UngrantedCommandsAreRefusedWithTheAclText) {
  ProgramApp p;
  for (const char* key : {"plugin:window|set_title", "plugin:process|exit", "plugin:fs|copy_file"}) {
    // The same arguments go to every key; the ACL refuses each before the arguments matter.
    auto answer = p.app.invoke(key, Json{{"title", "x"}});
    ASSERT_TRUE(answer) << key;
    EXPECT_FALSE(answer->ok) << key;
    EXPECT_EQ(answer->value, Json(std::string("Command ") + key + " not allowed by ACL"));
  }
  // The refused exit command left no exit code behind.
  EXPECT_FALSE(p.app.exit_code().has_value());
}

TEST(ProgramRouting, GrantedCommandsAreRefusedOutsideWindowMainAndForRemotePages) {
  ProgramApp p;
  // A local origin whose window and webview are "second" instead of "main".
  host::Origin other = host::testing::local_main();
  other.window_label = other.webview_label = "second";
  auto answer = p.app.invoke("plugin:window|is_maximized", Json::object(), other);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, Json("Command plugin:window|is_maximized not allowed by ACL"));

  // A page from elsewhere is refused with the same text, also for a command it would be granted.
  for (const char* key : {"plugin:process|restart", "plugin:window|is_maximized", "plugin:fs|exists"}) {
    auto remote = p.app.invoke(key, Json{{"path", "/"}}, host::testing::remote_main());
    ASSERT_TRUE(remote) << key;
    EXPECT_FALSE(remote->ok) << key;
    EXPECT_EQ(remote->value, Json(std::string("Command ") + key + " not allowed by ACL"));
  }
  // Neither refused restart nor refused window query ran anything.
  EXPECT_FALSE(p.app.restart_requested());
  EXPECT_EQ(p.window->queries, 0);
}

TEST(ProgramRouting, RestartIsGrantedAndExitIsNot) {
  ProgramApp p;
  // Exit is refused and sets no code, while restart is granted and requested.
  auto exit = p.app.invoke("plugin:process|exit", Json{{"code", 3}});
  ASSERT_TRUE(exit);
  EXPECT_FALSE(exit->ok);
  EXPECT_FALSE(p.app.exit_code().has_value());
  auto restart = p.app.invoke("plugin:process|restart");
  ASSERT_TRUE(restart);
  EXPECT_TRUE(p.app.restart_requested()) << restart->value;
}

TEST(ProgramRouting, GrantedKeyWithoutACommandFailsInThePlugin) {
  ProgramApp p;
  // These keys pass the ACL check but name no command, so the failure comes from the plugin ("not
  // found"), not from the ACL.
  for (const char* key : {"plugin:fs|scope-app-index", "plugin:fs|scope-app-recursive"}) {
    auto answer = p.app.invoke(key, Json{{"path", "/"}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    std::string text = answer->value.get<std::string>();
    EXPECT_EQ(text.find("not allowed by ACL"), std::string::npos) << text;
    EXPECT_NE(text.find("not found"), std::string::npos) << text;
  }
}

TEST(ProgramRouting, HostCommandsBypassTheCapabilityButOnlyForTheLocalMainPage) {
  ProgramApp p;
  // A host command runs for the local main page even though the capability does not list it.
  auto local = p.app.invoke("sidecar_status");
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->ok) << local->value;
  EXPECT_EQ(*p.host_calls, 1);

  host::Origin other = host::testing::local_main();
  other.window_label = other.webview_label = "second";
  // Remote pages and other windows are refused before the handler runs, so the count stays at 1.
  for (const auto& origin : {host::testing::remote_main(), other}) {
    auto refused = p.app.invoke("sidecar_status", Json::object(), origin);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
  }
  EXPECT_EQ(*p.host_calls, 1);
}
