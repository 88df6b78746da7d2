// The OS-neutral heart of a running application, one file per job under core/: lifecycle (build,
// state, start-up hook, exit), main_jobs (the main-thread queue and thread checks), router
// (commands to their rows), page_queue (events, replies and callback messages, batched per
// page), listeners (page listeners of events), pages (pages and windows). The GTK backend and the
// test app drive it through the two small interfaces below; nothing here knows a toolkit.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <variant>
#include <vector>

#include "host/app.hpp"
#include "host/context.hpp"
#include "host/json.hpp"
#include "host/plugin.hpp"
#include "host/window.hpp"
#include "core/workers.hpp"

namespace host {

// What the event loop offers the core. Both calls may come from any thread.
class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Arrange for AppCore::run_main_jobs() to be called on the main thread soon. The core calls it
  // at most once until that call has happened.
  virtual void wake() = 0;
  // End the loop with `code` (called on the main thread).
  virtual void quit(int code) = 0;
};

// Where a web view's batches go: one call per batch, on the main thread.
class PageChannel {
 public:
  virtual ~PageChannel() = default;
  // `batch` is one JSON array text of messages in the format of the page interface, written
  // "[m1,\nm2,\n...]": no message text holds a raw line feed, so a reader that cannot parse the
  // whole can still take every message that is sound on its own.
  virtual void deliver(const std::string& batch) = 0;
};

// The exit code that tells the host to start the program anew once the loop has ended.
inline constexpr int kRestartExitCode = 2147483647;

struct Builder::Parts {
  std::vector<PluginPtr> plugins;
  std::map<std::type_index, std::any> state;
  std::optional<std::string> state_error;  // a type registered twice
  SetupHook setup;
  std::vector<Command> commands;  // the program's own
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
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Ends the program loudly, naming `function`, unless called on the main thread. Holds in every
  // build: a main-thread structure touched from elsewhere is a race no test would catch.
  void require_main_thread(const char* function) const;

  // --- main-thread jobs (any thread) ---
  void dispatch(std::function<void()> job);
  // Runs the jobs queued so far, in order (main thread). Answers how many ran.
  std::size_t run_main_jobs();

  // --- commands (main thread) ---
  // Routes one call: plugin keys through the access check to their plugin's row, other keys to
  // the program's row; the row's arguments are checked, then its body runs where the row says.
  // Always answers through call.reply, exactly once, now or later.
  void invoke(Invocation call);
  // One message text the page of `webview` posted, {"id": n, "cmd": key, "args": {...}}: checked
  // and invoked, or answered with the reason it cannot run; dropped when it has no usable id.
  void receive_page_message(const std::string& webview, std::string_view text, Origin origin);
  // A reply whose answer goes to the page `webview` as message `id` of its current load.
  Reply page_reply(const std::string& webview, std::uint64_t id);
  // --- events ---
  void emit(const std::string& event, std::string payload_json);  // any thread
  std::uint64_t listen(const std::string& webview, const std::string& event,
                       std::uint64_t handler);                    // main thread
  bool unlisten(const std::string& webview, const std::string& event, std::uint64_t event_id);
  // Called for every event when it is drained, before it reaches pages (tests observe with it).
  void set_event_tap(std::function<void(const std::string& event, const std::string& payload)>);

  // --- pages and windows (main thread) ---
  void attach_page(const std::string& webview, PageChannel* channel);
  void detach_page(const std::string& webview);
  // A new document started loading in `webview`: its listeners and pending replies are dropped,
  // and the plugins let go of what they held for the old one.
  void page_reset(const std::string& webview);
  void add_window(const std::string& label, std::shared_ptr<WindowControl> window);
  void remove_window(const std::string& label);
  std::shared_ptr<WindowControl> window(const std::string& label) const;
  std::vector<std::string> window_labels() const;

  // --- plugins, state, hooks ---
  const std::vector<PluginPtr>& plugins() const { return plugins_; }
  // The global API object's scripts: the host's own, then each plugin's in registration order.
  const std::vector<std::string>& global_api_scripts() const { return global_api_scripts_; }
  const std::any* state(std::type_index type) const;
  // Runs the program's start-up hook (main thread); its error text, if any.
  std::optional<std::string> run_setup();

  // --- exit ---
  void exit(int code);  // any thread
  void restart();       // any thread
  bool restart_requested() const { return restart_requested_; }
  // The executable's path, taken when the core was built (before any update replaces it).
  const std::optional<std::filesystem::path>& executable() const { return executable_; }

  // Delivers everything queued for the pages now (main thread). Normally a queued job.
  void drain();

  // Lets the workers finish and joins them (main thread, once the loop has ended); later worker
  // rows are refused. The destructor does it too.
  void shutdown();

 private:
  // What the page-bound queue carries; JSON texts are one line each.
  struct EventMessage {  // to every listener of `event`
    std::string event;
    std::string payload;
  };
  struct ReplyMessage {  // the answer to call `id` of load `load` of `webview`
    std::string webview;
    std::uint64_t load = 0;
    std::uint64_t id = 0;
    bool ok = false;
    std::string value;
  };
  struct CallbackMessage {  // to page callback `handler` of load `load` of `webview`
    std::string webview;
    std::uint64_t load = 0;
    std::uint64_t handler = 0;
    std::string payload;
  };
  using Outgoing = std::variant<EventMessage, ReplyMessage, CallbackMessage>;
  struct Listener {
    std::string webview;
    std::uint64_t handler = 0;
    std::uint64_t id = 0;
  };
  struct Page {
    PageChannel* channel = nullptr;
    std::uint64_t load = 0;
  };

  void enqueue(Outgoing message);
  // Removes every listener of the page `webview` (main thread).
  void drop_listeners(const std::string& webview);
  // Drops what belongs to the document in `webview`: its listeners, and what the plugins hold.
  void drop_document(const std::string& webview);
  // Messages to page callback `handler` of load `load` of `webview`, from any thread.
  std::function<void(const Json&)> callback_sender(const std::string& webview, std::uint64_t load,
                                                   std::uint64_t handler);
  // The command rows of one plugin, or of the program; worker bodies in order share `queue`.
  struct Table {
    std::string queue;
    std::map<std::string, Command> rows;
  };
  void run_row(const Table& table, const Command& row, Invocation call);

  AppContext context_;
  std::shared_ptr<EventLoop> loop_;
  std::thread::id main_thread_;
  std::optional<std::filesystem::path> executable_;

  std::vector<PluginPtr> plugins_;
  std::map<std::string, Table> plugin_tables_;
  Table program_table_;
  std::vector<std::string> global_api_scripts_;
  std::map<std::type_index, std::any> state_;
  SetupHook setup_;

  std::mutex jobs_mutex_;
  std::deque<std::function<void()>> jobs_;
  bool wake_pending_ = false;

  std::mutex out_mutex_;
  std::vector<Outgoing> out_;
  bool drain_pending_ = false;

  // Main thread only.
  std::map<std::string, std::vector<Listener>> listeners_;
  std::uint64_t next_listener_id_ = 1;
  std::map<std::string, Page> pages_;
  std::map<std::string, std::shared_ptr<WindowControl>> windows_;
  std::function<void(const std::string&, const std::string&)> event_tap_;

  std::atomic<bool> restart_requested_{false};

  // Last, so the workers end before anything their jobs may reach.
  Workers workers_;
};

// The core behind an application handle, for the host's own code and its tests.
struct AppAccess {
  static AppCore& core(const App& app) { return *app.core_; }
};

// The argument error of `args` against the row's declaration, if any.
std::optional<ArgumentError> check_arguments(const Command& row, const Json& args);

// Splits "plugin:<name>|<command>"; nothing for keys of another form.
std::optional<std::pair<std::string, std::string>> split_plugin_key(const std::string& key);

}  // namespace host
