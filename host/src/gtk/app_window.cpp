// One native window and its web view: the page's scripts, its command messages, its navigation
// policy and the window controls.
#include <cstdio>
#include <string>
#include <string_view>

#include "backend.hpp"
#include "host/page_scripts.hpp"
#include "host/system_handler.hpp"
#include "downloads.hpp"
#include "drag_regions.hpp"
#include "resize_bands.hpp"

namespace host::gtk {
namespace {

// The record the page scripts read before anything else. `painting` tells the page how its
// frames are drawn: "software" on its own thread, every frame of an animation at its cost, or
// "composited". `reportsDownloads` tells it that every download it starts ends with the
// download-finished event, so it may wait for that before saying a file was saved.
std::string metadata_script(const std::string& label, bool software) {
  const std::string quoted = Json(label).dump();
  return "window.__HOST_INTERNALS__ = Object.assign(window.__HOST_INTERNALS__ || {}, {metadata: "
         "{currentWindow: {label: " + quoted + "}, currentWebview: {label: " + quoted + "}, painting: " +
         (software ? "\"software\"" : "\"composited\"") + ", reportsDownloads: true}});";
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
}

// The batch goes to the page as a text that it reads with JSON.parse, never as a script literal
// of the same characters: a literal would make "__proto__" a prototype instead of a key, and a
// repeated "__proto__" would make the whole batch a syntax error.
void append_script_string(std::string& out, std::string_view text) {
  out.push_back('\'');
  std::size_t run = 0;  // start of the bytes not yet copied
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    const char* escaped = nullptr;
    std::size_t width = 1;
    switch (c) {
      case '\\': escaped = "\\\\"; break;
      case '\'': escaped = "\\'"; break;
      case '\n': escaped = "\\n"; break;
      case '\r': escaped = "\\r"; break;
      case '\xE2':
        // U+2028 and U+2029 end a line inside older script parsers.
        if (i + 2 < n && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
          escaped = text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          width = 3;
        }
        break;
      default: break;
    }
    if (escaped == nullptr) continue;
    out.append(text, run, i - run);
    out += escaped;
    i += width - 1;
    run = i + 1;
  }
  out.append(text, run, n - run);
  out.push_back('\'');
}

void open_in_browser(const char* uri) {
  if (auto error = open_with_system_handler(uri)) {
    std::fprintf(stderr, "[host] cannot open %s in the system browser: %s\n", uri, error->c_str());
  }
}

}  // namespace

AppWindow::AppWindow(Backend& backend, const WindowSpec& spec) : backend_(backend), label_(spec.label) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec.title.c_str());
  gtk_window_set_default_size(window_, spec.width, spec.height);
  gtk_window_set_decorated(window_, spec.decorations);
  gtk_window_set_resizable(window_, spec.resizable);
  gtk_window_set_deletable(window_, spec.closable);
  maximizable_ = spec.maximizable;
  minimizable_ = spec.minimizable;

  GdkGeometry geometry{};
  int hints = 0;
  if (spec.min_width || spec.min_height) {
    geometry.min_width = spec.min_width.value_or(0);
    geometry.min_height = spec.min_height.value_or(0);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (spec.max_width || spec.max_height) {
    geometry.max_width = spec.max_width.value_or(G_MAXSHORT);
    geometry.max_height = spec.max_height.value_or(G_MAXSHORT);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));

  if (spec.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  } else if (spec.x && spec.y) {
    gtk_window_move(window_, *spec.x, *spec.y);
  }

  const Icon& icon = backend.core().context().default_window_icon;
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() >= static_cast<std::size_t>(icon.width) * icon.height * 4) {
    // The pixels are constant data that outlive the window, so the image borrows them.
    g_autoptr(GdkPixbuf) image = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, image);
  }

  content_ = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.web_context(),
                                       "user-content-manager", content_, "is-controlled-by-automation",
                                       backend.automation() ? TRUE : FALSE, nullptr));
  // Without a GPU render node, painted in software: composited through software GL the window is
  // painted correctly, but it costs more CPU and the animated views still did not answer in 1 ms
  // (measurements in README.md). The page is told, in its metadata record.
  if (!g_file_test("/dev/dri", G_FILE_TEST_IS_DIR)) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  add_scripts();
  webkit_user_content_manager_register_script_message_handler(content_, "host");
  g_signal_connect(content_, "script-message-received::host", G_CALLBACK(on_message), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  // Without a system frame nothing else offers the window's edges for resizing.
  if (!spec.decorations && spec.resizable) {
    add_with_resize_bands(window_, GTK_WIDGET(view_));
  } else {
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  }
  install_drag_regions(window_, view_);

  AppCore& core = backend.core();
  core.attach_page(label_, this);
  core.page_reset(label_);
}

AppWindow::~AppWindow() {
  if (content_) g_object_unref(content_);
}

void AppWindow::add_scripts() {
  const AppCore& core = backend_.core();
  const bool software = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view_)) ==
                        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  add_script(content_, metadata_script(label_, software));
  if (auto core_script = page_script("00-core.js")) {
    add_script(content_, std::string(*core_script));
  } else {
    std::fprintf(stderr, "[host] the core page script is missing; the page cannot reach the host\n");
  }
  if (core.context().config.security.global_api) {
    for (const auto& script : core.global_api_scripts()) add_script(content_, script);
  }
  for (const auto& plugin : core.plugins()) {
    for (const auto& script : plugin->page_scripts()) add_script(content_, script);
  }
}

void AppWindow::show(const WindowSpec& spec) {
  webkit_web_view_load_uri(view_, local_uri(spec.url).c_str());
  if (spec.maximized) gtk_window_maximize(window_);
  if (spec.fullscreen) gtk_window_fullscreen(window_);
  if (!spec.visible) return;
  gtk_widget_show_all(GTK_WIDGET(window_));
  if (spec.focus) gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// --- page to host ---

void AppWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    std::fprintf(stderr, "[host] dropped a page message that is not a text\n");
    return;
  }
  g_autofree char* text = jsc_value_to_string(value);
  static_cast<AppWindow*>(self)->handle_message(text ? text : "");
}

void AppWindow::handle_message(std::string text) {
  const char* uri = webkit_web_view_get_uri(view_);
  Origin origin;
  origin.window_label = label_;
  origin.webview_label = label_;
  origin.url = uri ? uri : "";
  origin.local = is_local_uri(uri);
  AppCore& core = backend_.core();
  core.receive_page_message(label_, std::move(text), std::move(origin));
  // Most commands answer at once: send the answer now rather than one loop turn later.
  core.drain();
}

gboolean AppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);

  // Only the host's own pages are shown. This holds for frames too: any frame can reach the
  // host's message handler, so remote content never enters the window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_local_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A file the page made itself (the chat export) is saved, never shown.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_download(uri)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  // Web addresses go to the system browser, everything else is refused.
  if (is_web_uri(uri)) open_in_browser(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void AppWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document: the old one's listeners and unanswered calls end with it.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* window = static_cast<AppWindow*>(self);
    window->backend_.core().page_reset(window->label_);
  }
}

// --- host to page ---

void AppWindow::deliver(const std::string& batch) {
  std::string script = "window.__HOST_INTERNALS__&&window.__HOST_INTERNALS__.__receive(";
  script.reserve(script.size() + batch.size() + batch.size() / 16 + 4);
  append_script_string(script, batch);
  script += ");";
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// --- window controls ---

gboolean AppWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  window->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  window->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void AppWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  window->backend_.window_destroyed(window->label_);  // deletes the window object
}

WindowInfo AppWindow::info() const {
  WindowInfo info;
  const char* title = gtk_window_get_title(window_);
  info.title = title ? title : "";
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  info.scale_factor = scale;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window_, &width, &height);
  gtk_window_get_position(window_, &x, &y);
  info.inner_width = info.outer_width = width * scale;
  info.inner_height = info.outer_height = height * scale;
  info.inner_x = info.outer_x = x * scale;
  info.inner_y = info.outer_y = y * scale;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    info.outer_width = frame.width * scale;
    info.outer_height = frame.height * scale;
    info.outer_x = frame.x * scale;
    info.outer_y = frame.y * scale;
  }
  info.maximized = gtk_window_is_maximized(window_);
  info.minimized = minimized_;
  info.fullscreen = fullscreen_;
  info.focused = gtk_window_is_active(window_);
  info.decorated = gtk_window_get_decorated(window_);
  info.resizable = gtk_window_get_resizable(window_);
  info.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  info.maximizable = maximizable_;
  info.minimizable = minimizable_;
  info.closable = gtk_window_get_deletable(window_);
  return info;
}

void AppWindow::minimize() {
  if (minimizable_) gtk_window_iconify(window_);
}

void AppWindow::maximize() {
  if (maximizable_) gtk_window_maximize(window_);
}

void AppWindow::unmaximize() { gtk_window_unmaximize(window_); }

void AppWindow::close() { gtk_window_close(window_); }

}  // namespace host::gtk
