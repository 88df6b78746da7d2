// Drag regions of a frameless window. A small script in the page decides where a press lands
// (the build extracts the selectors that the front end's style sheets mark `-webkit-app-region:
// drag` and `no-drag`) and tells the host through a message handler of its own, "hostDrag",
// which is no page command; the host then moves the window, toggles maximise or opens the
// window menu.
#include "drag_regions.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "host/json.hpp"
#include "host/page_scripts.hpp"

namespace host::gtk {

// Written by the build (drag_regions.cmake): comma-joined selector lists, empty when none.
extern const char kDragSelectors[];
extern const char kNoDragSelectors[];

namespace {

constexpr const char* kHandler = "hostDrag";

std::string replace(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

GdkDevice* pointer_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

void begin_move(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDevice* pointer = pointer_of(window);
  if (!surface || !pointer) return;
  GdkModifierType mask{};
  gdk_device_get_state(pointer, surface, nullptr, &mask);
  // The message arrives after the motion that sent it; if the button is up by now, a move would
  // follow a pointer that nobody holds.
  if ((mask & GDK_BUTTON1_MASK) == 0) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
}

void toggle_maximize(GtkWindow* window) {
  if (!gtk_window_get_resizable(window)) return;
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

void show_window_menu(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDevice* pointer = pointer_of(window);
  if (!surface || !pointer) return;
  // The window manager wants the press that asked for the menu; rebuild it from the pointer.
  g_autoptr(GdkEvent) press = gdk_event_new(GDK_BUTTON_PRESS);
  press->button.window = GDK_WINDOW(g_object_ref(surface));
  press->button.send_event = TRUE;
  press->button.time = gtk_get_current_event_time();
  press->button.button = GDK_BUTTON_SECONDARY;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(surface, &origin_x, &origin_y);
  press->button.x_root = x;
  press->button.y_root = y;
  press->button.x = x - origin_x;
  press->button.y = y - origin_y;
  gdk_event_set_device(press, pointer);
  gdk_window_show_window_menu(surface, press);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = GTK_WINDOW(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  g_autofree char* text = jsc_value_to_string(value);
  const std::string kind = text ? text : "";
  if (kind == "move") {
    begin_move(window);
  } else if (kind == "toggle-maximize") {
    toggle_maximize(window);
  } else if (kind == "window-menu") {
    show_window_menu(window);
  }
}

}  // namespace

void install_drag_regions(GtkWindow* window, WebKitWebView* view) {
  const std::string drag = kDragSelectors;
  if (drag.empty()) return;  // the front end marks no drag area
  const std::string no_drag = kNoDragSelectors;
  auto script_text = page_script("drag-regions.js");
  if (!script_text) {
    std::fprintf(stderr, "[host] the drag-region page script is missing; the window cannot be dragged\n");
    return;
  }
  // Each placeholder is a comment before a null, so that the script as written is JavaScript too.
  std::string source = replace(std::string(*script_text), "/*%DRAG%*/null", Json(drag).dump());
  source = replace(source, "/*%NO_DRAG%*/null", Json(no_drag).dump());

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_content_manager_register_script_message_handler(content, kHandler);
  // The window outlives its view's messages: both end with the window's destruction.
  g_signal_connect(content, (std::string("script-message-received::") + kHandler).c_str(), G_CALLBACK(on_message),
                   window);
}

}  // namespace host::gtk
