// The window plugin: controls and cheap queries of the calling page's window (or of the window
// named by an optional `label`).
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/app.hpp"
#include "host/plugins.hpp"
#include "host/window.hpp"

namespace host::plugins {
namespace {

using Query = std::function<Json(const WindowInfo&)>;

// Each entry maps a command name to a reader of a WindowInfo snapshot. Sizes and positions come
// back as objects, such as {"width": w, "height": h} for inner_size, and every other query as a
// single value. The table is built once, on first use.
const std::map<std::string, Query>& queries() {
  static const std::map<std::string, Query> table = {
      {"title", [](const WindowInfo& w) { return Json(w.title); }},
      {"inner_size", [](const WindowInfo& w) {
         return Json{{"width", w.inner_width}, {"height", w.inner_height}};
       }},
      {"outer_size", [](const WindowInfo& w) {
         return Json{{"width", w.outer_width}, {"height", w.outer_height}};
       }},
      {"inner_position", [](const WindowInfo& w) { return Json{{"x", w.inner_x}, {"y", w.inner_y}}; }},
      {"outer_position", [](const WindowInfo& w) { return Json{{"x", w.outer_x}, {"y", w.outer_y}}; }},
      {"scale_factor", [](const WindowInfo& w) { return Json(w.scale_factor); }},
      {"is_maximized", [](const WindowInfo& w) { return Json(w.maximized); }},
      {"is_minimized", [](const WindowInfo& w) { return Json(w.minimized); }},
      {"is_fullscreen", [](const WindowInfo& w) { return Json(w.fullscreen); }},
      {"is_focused", [](const WindowInfo& w) { return Json(w.focused); }},
      {"is_decorated", [](const WindowInfo& w) { return Json(w.decorated); }},
      {"is_resizable", [](const WindowInfo& w) { return Json(w.resizable); }},
      {"is_visible", [](const WindowInfo& w) { return Json(w.visible); }},
      {"is_maximizable", [](const WindowInfo& w) { return Json(w.maximizable); }},
      {"is_minimizable", [](const WindowInfo& w) { return Json(w.minimizable); }},
      {"is_closable", [](const WindowInfo& w) { return Json(w.closable); }},
  };
  return table;
}

// Actions change the window and carry no result. toggle_maximize reads the maximized flag from
// info() at the moment it runs and makes the opposite call.
const std::map<std::string, std::function<void(WindowControl&)>>& actions() {
  static const std::map<std::string, std::function<void(WindowControl&)>> table = {
      {"minimize", [](WindowControl& w) { w.minimize(); }},
      {"maximize", [](WindowControl& w) { w.maximize(); }},
      {"unmaximize", [](WindowControl& w) { w.unmaximize(); }},
      {"toggle_maximize", [](WindowControl& w) {
         if (w.info().maximized) {
           w.unmaximize();
         } else {
           w.maximize();
         }
       }},
      {"close", [](WindowControl& w) { w.close(); }},
  };
  return table;
}

// The calling page's window, or the one its optional `label` names.
std::shared_ptr<WindowControl> target(App& app, const Call& call) {
  // A given label replaces the caller's own window label. A label with no window throws
  // runtime_error with that label in its text.
  const std::string label = call.optional_text("label").value_or(call.origin().window_label);
  auto window = app.window(label);
  if (!window) throw std::runtime_error("window not found: " + label);
  return window;
}

class WindowPlugin final : public Plugin {
 public:
  std::string name() const override { return "window"; }

  // Makes one row per table entry, queries first and then actions, each in the map's name order.
  // Every row takes the optional text label and runs on the main thread. The lambdas capture the
  // looked-up std::function by value.
  std::vector<Command> commands() override {
    std::vector<Command> rows;
    for (const auto& [name, query] : queries()) {
      rows.push_back({name, {optional("label", ArgKind::text)}, RunsOn::main,
                      [query](App& app, const Call& call) -> Result { return query(target(app, call)->info()); }});
    }
    for (const auto& [name, action] : actions()) {
      rows.push_back({name, {optional("label", ArgKind::text)}, RunsOn::main,
                      [action](App& app, const Call& call) -> Result {
                        action(*target(app, call));
                        // A null result is the answer once the action has been requested of the
                        // window.
                        return nullptr;
                      }});
    }
    return rows;
  }
};

}  // namespace

// Each call makes a new plugin object, which holds no state of its own.
PluginPtr window() { return std::make_unique<WindowPlugin>(); }

}  // namespace host::plugins
