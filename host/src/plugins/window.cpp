// The window plugin: controls and cheap queries of the calling page's window (or of the window
// named by an optional `label`).
#include <functional>
#include <map>
#include <string>

#include "core.hpp"
#include "host/plugins.hpp"

namespace host::plugins {
namespace {

using Query = std::function<Json(const WindowInfo&)>;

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

class WindowPlugin final : public Plugin {
 public:
  std::string name() const override { return "window"; }

  bool handle(App& app, Invocation& call) override {
    auto query = queries().find(call.command);
    auto action = actions().find(call.command);
    if (query == queries().end() && action == actions().end()) return false;

    std::string label = call.origin.window_label;
    if (call.args.contains("label")) label = required_string(call, "label");
    auto window = app.core().window(label);
    if (!window) {
      call.reply.reject(Json("window not found: " + label));
      return true;
    }
    if (query != queries().end()) {
      call.reply.resolve(query->second(window->info()));
    } else {
      action->second(*window);
      call.reply.resolve(nullptr);
    }
    return true;
  }
};

}  // namespace

PluginPtr window() { return std::make_unique<WindowPlugin>(); }

}  // namespace host::plugins
