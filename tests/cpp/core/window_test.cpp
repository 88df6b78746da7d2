// The window plugin against a recording window: actions reach the calling page's window (or the
// labelled one), queries answer its state.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/window.hpp"
#include "host/testing.hpp"

namespace {

using host::Json;
using host::testing::TestApp;

// Records each action's name in calls, in the order received. maximize and unmaximize also set
// state.maximized, so is_maximized and toggle_maximize see the change, while minimize and close
// only record. info() answers the whole state, which the title and inner_size queries read.
class FakeWindow final : public host::WindowControl {
 public:
  host::WindowInfo info() const override { return state; }
  void minimize() override { calls.push_back("minimize"); }
  void maximize() override {
    calls.push_back("maximize");
    state.maximized = true;
  }
  void unmaximize() override {
    calls.push_back("unmaximize");
    state.maximized = false;
  }
  void close() override { calls.push_back("close"); }

  host::WindowInfo state;
  std::vector<std::string> calls;
};

// Prefixes each command with the plugin's name, e.g. "close" becomes "plugin:window|close", the
// form context_allowing takes.
std::vector<std::string> keys(std::initializer_list<const char*> commands) {
  std::vector<std::string> out;
  for (const char* c : commands) out.push_back(std::string("plugin:window|") + c);
  return out;
}

TEST(WindowPlugin, ActionsAndQueriesReachTheCallersWindow) {
  TestApp app(host::Builder{}, host::testing::context_allowing(keys(
      {"minimize", "maximize", "unmaximize", "toggle_maximize", "is_maximized", "close", "title", "inner_size"})));
  auto main = std::make_shared<FakeWindow>();
  auto other = std::make_shared<FakeWindow>();
  main->state.title = "Orquel";
  main->state.inner_width = 1200;
  main->state.inner_height = 760;
  app.add_window("main", main);
  app.add_window("other", other);

  // Invoked without a label, so each lands on main. After maximize the window is maximized, so the
  // first toggle unmaximizes and the second maximizes again, which gives the list checked below.
  for (const char* command : {"minimize", "maximize", "toggle_maximize", "toggle_maximize", "unmaximize"}) {
    auto answer = app.invoke(std::string("plugin:window|") + command);
    ASSERT_TRUE(answer && answer->ok) << command;
    EXPECT_EQ(answer->value, nullptr);
  }
  EXPECT_EQ(main->calls, (std::vector<std::string>{"minimize", "maximize", "unmaximize", "maximize", "unmaximize"}));
  // The last unmaximize left state.maximized false.
  EXPECT_EQ(app.invoke("plugin:window|is_maximized")->value, false);
  EXPECT_EQ(app.invoke("plugin:window|title")->value, "Orquel");
  EXPECT_EQ(app.invoke("plugin:window|inner_size")->value, (Json{{"width", 1200}, {"height", 760}}));

  // A label argument sends the action to that window instead of main.
  ASSERT_TRUE(app.invoke("plugin:window|close", {{"label", "other"}})->ok);
  EXPECT_EQ(other->calls, (std::vector<std::string>{"close"}));

  // An unknown label answers ok false with a text naming the label.
  auto missing = app.invoke("plugin:window|close", {{"label", "ghost"}});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->value, "window not found: ghost");
}

}  // namespace
