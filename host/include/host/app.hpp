// The application builder and the application handle: the only way the program reaches the host.
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "host/context.hpp"
#include "host/json.hpp"
#include "host/plugin.hpp"
#include "host/window.hpp"

namespace host {

class AppCore;    // host-internal
struct AppAccess;  // host-internal: the core behind a handle

// A handle on the running application. Cheap to copy; the members may be called from any thread,
// except those marked main thread only.
class App {
 public:
  explicit App(std::shared_ptr<AppCore> core);

  // Queue an event for every page listener of `event`. Events reach the page in the order of the
  // calls (per calling thread and across threads, by the order in which the queue took them).
  void emit(const std::string& event, const Json& payload) const;
  // Same, with a payload that the caller already holds as one valid JSON text; it is passed to
  // the page as it stands, without being parsed again.
  void emit_raw(const std::string& event, std::string payload_json) const;

  // The one road onto the main thread: `job` runs there, in the order of the calls.
  void dispatch(std::function<void()> job) const;

  // Managed state, one value per type.
  template <typename T>
  T& state() const {
    return *std::any_cast<std::shared_ptr<T>>(state_any(typeid(T)));
  }
  template <typename T>
  bool has_state() const {
    return has_state_any(typeid(T));
  }

  // `<executable's folder>/../share/<product name in lower case>`, normalised; nothing when the
  // executable's path is unknown.
  std::optional<std::filesystem::path> resource_dir() const;
  const AppContext& context() const;

  // End the event loop with `code`. restart() ends it with the restart code and starts the
  // program anew from its (possibly replaced) executable once the loop has ended.
  void exit(int code) const;
  void restart() const;

  // --- main thread only ---
  // Adds a listener of the page `webview` for `event`: the page callback `handler` receives it.
  // Answers the listener's id.
  std::uint64_t listen(const std::string& webview, const std::string& event, std::uint64_t handler) const;
  // Removes that page's listener `id` of `event`; false when there was none.
  bool unlisten(const std::string& webview, const std::string& event, std::uint64_t id) const;
  // The window labelled `label`, or null.
  std::shared_ptr<WindowControl> window(const std::string& label) const;

 private:
  friend struct AppAccess;
  const std::any& state_any(std::type_index type) const;
  bool has_state_any(std::type_index type) const;
  std::shared_ptr<AppCore> core_;
};

// Runs once on the main thread after the configured windows exist. Returns an error text to stop.
using SetupHook = std::function<std::optional<std::string>(App& app)>;
// Runs once on the main thread when the application ends for a restart: after the loop and the
// windows have ended, before the program image is replaced in the same process.
using RestartHook = std::function<void(App& app)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Plugins are kept in registration order; a plugin with a name already present replaces it.
  Builder& plugin(PluginPtr plugin);

  // Registers one value of type T, constructed in place from `args` (T need not be movable).
  template <typename T, typename... Args>
  Builder& manage(Args&&... args) {
    return manage_any(typeid(T), std::any(std::make_shared<T>(std::forward<Args>(args)...)));
  }
  Builder& setup(SetupHook hook);
  // A restart starts the new program in this same process, so every child process of the old
  // one would become a child of the new one. The hook lets the program end its own children in
  // its own way first; the host then ends and reaps every child still left (its web engine's and
  // any other), so that nothing of the old program stays behind.
  Builder& before_restart(RestartHook hook);
  // The program's own command rows, for keys without the "plugin:" prefix (the key is the row's
  // name). Their worker bodies in order share one queue.
  Builder& commands(std::vector<Command> rows);
  // The window that shows the program's own page. The capability does not cover the program's
  // commands, so only that window's page may call them (with none named, no page may); a
  // WebDriver session drives that window's view.
  Builder& program_window(std::string label);
  // The exit code when the start-up fails once the core is built (a certificate allowance, a
  // configured window or the start-up hook): the loop ends with it after the error's text.
  // 1 unless set.
  Builder& setup_failure_exit_code(int code);

  // Builds the application from the record and runs the event loop on the calling thread until
  // the application ends. Returns the process exit code, or an error text when the build fails.
  struct RunResult {
    int exit_code = 0;
    std::optional<std::string> build_error;
  };
  RunResult run(AppContext context);

  struct Parts;

 private:
  friend class AppCore;
  Builder& manage_any(std::type_index type, std::any value);
  std::unique_ptr<Parts> parts_;
};

}  // namespace host
