// A host plugin: a named group of page commands, an optional page script, and an initialiser that
// receives the plugin's configuration section when the application is built.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/json.hpp"

namespace host {

class App;

// Where a command call came from. The access check and the program's dispatcher both rely on it.
struct Origin {
  std::string window_label;   // label of the window whose page sent the call, e.g. "main"
  std::string webview_label;  // label of the web view (equal to the window label here)
  std::string url;            // address of the page that sent the call
  bool local = false;         // true when the page is served from the host's own scheme
};

// Answers one command call exactly once. Copyable and callable from any thread; the answer is
// carried to the page on the main thread. Later answers after the first are ignored.
class Reply {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  Reply() = default;
  explicit Reply(Sink sink);

  void resolve(Json value) const;
  // A failure: the page's promise rejects with exactly this value (normally a plain text).
  void reject(Json error) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// One call of a command by the page.
struct Invocation {
  std::string key;      // full command key, e.g. "plugin:window|close" or "send_to_sidecar"
  std::string command;  // command name without plugin prefix, e.g. "close"
  Json args;            // the argument object (always an object; {} when the page sent none)
  Origin origin;
  Reply reply;
};

// Argument helpers shared by command tables. They throw ArgumentError, which the host turns into
// the rejection text "invalid args `<key>` for command `<command>`: <reason>".
struct ArgumentError {
  std::string key;
  std::string reason;
};
std::string required_string(const Invocation& call, const std::string& key);
std::string argument_error_text(const std::string& command, const ArgumentError& error);

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The plugin's name as it appears in command keys ("plugin:<name>|<command>").
  virtual std::string name() const = 0;

  // Called once when the application is built, in registration order, with the configuration
  // section of the plugin's name (null when the configuration has none). Returns an error text
  // to stop the build.
  virtual std::optional<std::string> initialize(App& app, const Json& config);

  // Scripts injected at document start into every page, after the host's core script.
  virtual std::vector<std::string> page_scripts() const { return {}; }

  // Runs a command on the main thread. Returns false when the plugin knows no such command; the
  // host then rejects the call as unknown. A handler that returns true must answer through
  // call.reply, now or later, from any thread.
  virtual bool handle(App& app, Invocation& call) = 0;
};

using PluginPtr = std::unique_ptr<Plugin>;

}  // namespace host
