// The GTK/WebKitGTK backend: one GMainLoop, one web context with the host's scheme, and one
// window with one web view per configured window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/app_core.hpp"
#include "origin.hpp"

namespace host::gtk {

// Registers the host's scheme on `context`, served from `assets`; the program's
// `content_security_policy`, when it gives one, goes with every response.
void register_scheme(WebKitWebContext* context, std::shared_ptr<const AssetProvider> assets,
                     std::optional<std::string> content_security_policy);

class Backend;

// One native window with its web view. Owned by the backend; lives until the widget is destroyed.
class AppWindow final : public WindowControl, public PageChannel {
 public:
  AppWindow(Backend& backend, const WindowSpec& spec);
  ~AppWindow() override;
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  void show(const WindowSpec& spec);

  // WindowControl
  WindowInfo info() const override;
  void minimize() override;
  void maximize() override;
  void unmaximize() override;
  void close() override;
  // PageChannel
  void deliver(const std::string& batch) override;

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  void handle_message(std::string text);
  void add_scripts();

  Backend& backend_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool minimized_ = false;
  bool fullscreen_ = false;
  bool maximizable_ = true, minimizable_ = true;
};

class Backend {
 public:
  Backend(std::shared_ptr<AppCore> core, bool automation);
  ~Backend();

  AppCore& core() { return *core_; }
  WebKitWebContext* web_context() const { return context_; }
  bool automation() const { return automation_; }

  // Creates the window of `spec`; its error text when it cannot.
  std::optional<std::string> create_window(const WindowSpec& spec);
  void window_destroyed(const std::string& label);

 private:
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);

  std::shared_ptr<AppCore> core_;
  bool automation_ = false;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<AppWindow>> windows_;
};

}  // namespace host::gtk
