// The heart of a running application, composed of parts that own their state, each in
// its own file under core/: the main-thread job queue (main_jobs), the page outbox with the wire
// format (page_outbox), the listener table (listeners), the windows (windows), the router and its
// command tables (router), and the workers (workers). A part's main-thread members take the proof
// of main_thread.hpp; AppCore checks the thread once per entry and forwards. The GTK backend and
// the test app drive it through EventLoop and PageChannel; nothing here knows a toolkit.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "core/listeners.hpp"
#include "core/main_jobs.hpp"
#include "core/main_thread.hpp"
#include "core/page_outbox.hpp"
#include "core/router.hpp"
#include "core/windows.hpp"
#include "core/workers.hpp"
#include "host/app.hpp"
#include "host/context.hpp"
#include "host/json.hpp"
#include "host/plugin.hpp"
#include "host/window.hpp"

namespace host {

// The exit code that tells the host to start the program anew once the loop has ended.
inline constexpr int kRestartExitCode = 2147483647;

// What one message a page posts may hold. The window waits while a message is read and its call
// runs, and each value costs an allocation or more there (a long text only its length), so a
// message holds at most so many values that it is read in well under a tenth of a second, and
// at most so many bytes.
inline constexpr std::size_t kMaxPageMessageBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxPageMessageValues = 100000;

struct Builder::Parts {
  std::vector<PluginPtr> plugins;
  std::map<std::type_index, std::any> state;
  std::optional<std::string> state_error;  // a type registered twice
  SetupHook setup;
  RestartHook before_restart;
  std::vector<Command> commands;  // the program's own
  std::string program_window;     // the one window whose page reaches them
  int setup_failure_exit_code = 1;
};

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  // Builds the core from the builder's parts: takes the state over and initialises the host's
  // core plugins and then the program's, in order, each once with its configuration section.
  // The first failure ends the build with its error. The caller's thread becomes the main thread.
  static std::variant<std::shared_ptr<AppCore>, std::string> build(
      Builder builder, AppContext context, std::vector<PluginPtr> core_plugins,
      std::shared_ptr<EventLoop> loop);

  AppCore(AppContext context, std::shared_ptr<EventLoop> loop);
  ~AppCore();
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  App app() { return App(shared_from_this()); }
  const AppContext& context() const { return context_; }

  // --- main-thread jobs ---
  void dispatch(std::function<void()> job);  // any thread
  // Runs the jobs queued so far, in order (main thread). Answers how many ran.
  std::size_t run_main_jobs();

  // --- commands (main thread) ---
  // Routes one call (see Router::route), then runs the row's body where the row says. Always
  // answers through call.reply, exactly once, now or later.
  void invoke(Invocation call);
  // One message text the page of `webview` posted, {"id": n, "cmd": key, "args": {...}}: checked
  // and invoked, or answered with the reason it cannot run; dropped when it has no usable id.
  void receive_page_message(const std::string& webview, std::string text, Origin origin);
  // Answers a message that is not read, with `reason`, when it begins with its id and command
  // (as the page's transport writes it); drops it otherwise.
  void refuse_page_message(const std::string& webview, std::string_view text, const std::string& reason);
  // A reply whose answer goes to the page `webview` as message `id` of its current load.
  Reply page_reply(const std::string& webview, std::uint64_t id);

  // --- events ---
  void emit(const std::string& event, std::string payload_json);  // any thread
  std::uint64_t listen(const std::string& webview, const std::string& event,
                       std::uint64_t handler);                    // main thread
  bool unlisten(const std::string& webview, const std::string& event, std::uint64_t event_id);
  // Called for every event when it is drained, before it reaches pages (tests observe with it).
  void set_event_tap(PageOutbox::EventTap tap);

  // --- pages and windows (main thread) ---
  void attach_page(const std::string& webview, PageChannel* channel);
  void detach_page(const std::string& webview);
  // A new document started loading in `webview`: its listeners and pending replies are dropped,
  // and the plugins let go of what they held for the old one.
  void page_reset(const std::string& webview);
  void add_window(const std::string& label, std::shared_ptr<WindowControl> window);
  void remove_window(const std::string& label);
  std::shared_ptr<WindowControl> window(const std::string& label) const;
  // The window that shows the program's own page (Builder::program_window); empty when none.
  const std::string& program_window() const { return program_window_; }
  // Delivers everything queued for the pages now (main thread). Normally a queued job.
  void drain();

  // --- plugins, state, hooks ---
  const std::vector<PluginPtr>& plugins() const { return plugins_; }
  // The global API object's scripts: the host's own, then each plugin's in registration order.
  const std::vector<std::string>& global_api_scripts() const { return global_api_scripts_; }
  const std::any* state(std::type_index type) const;
  // Runs the program's start-up hook (main thread); its error text, if any.
  std::optional<std::string> run_setup();
  // The exit code of a failed start-up (Builder::setup_failure_exit_code).
  int setup_failure_exit_code() const { return setup_failure_exit_code_; }
  // Runs the program's restart hook (main thread, once the loop has ended for a restart).
  void run_before_restart();

  // --- exit ---
  void exit(int code);  // any thread
  void restart();       // any thread
  bool restart_requested() const { return restart_requested_; }
  // The executable's path, taken when the core was built (before any update replaces it).
  const std::optional<std::filesystem::path>& executable() const { return executable_; }
  // Lets the workers finish and joins them (main thread, once the loop has ended); later worker
  // rows are refused. The destructor does it too.
  void shutdown();

 private:
  OnMainThread on_main(const char* function) const { return main_thread_.check(function); }
  // Drops what belongs to the document in `webview`: its listeners, and what the plugins hold.
  void drop_document(OnMainThread main, const std::string& webview);
  // Messages to page callback `handler` of load `load` of `webview`, from any thread.
  std::function<void(const Json&)> callback_sender(const std::string& webview, std::uint64_t load,
                                                   std::uint64_t handler);
  void run_row(OnMainThread main, const Router::Route& route, Invocation call);

  AppContext context_;
  std::shared_ptr<EventLoop> loop_;
  MainThread main_thread_;
  std::optional<std::filesystem::path> executable_;

  // Set by build() and read-only after, from any thread.
  std::vector<PluginPtr> plugins_;
  std::vector<std::string> global_api_scripts_;
  std::map<std::type_index, std::any> state_;
  SetupHook setup_;
  RestartHook before_restart_;
  std::string program_window_;
  int setup_failure_exit_code_ = 1;
  Router router_;

  MainJobs jobs_;
  PageOutbox outbox_;
  Listeners listeners_;
  Windows windows_;
  std::atomic<bool> restart_requested_{false};

  // Last, so the workers end before anything their jobs may reach.
  Workers workers_;
};

// The core behind an application handle, for the host's own code and its tests.
struct AppAccess {
  static AppCore& core(const App& app) { return *app.core_; }
};

}  // namespace host
