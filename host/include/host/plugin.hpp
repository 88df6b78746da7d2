// A host plugin: a named table of page commands, its page scripts, and an initialiser that
// receives the plugin's configuration section when the application is built.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "host/json.hpp"

namespace host {

class App;

// Where a command call came from. The access check and the program's commands rely on it.
struct Origin {
  std::string window_label;   // label of the window whose page sent the call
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

// One call of a command by the page, as the router receives it.
struct Invocation {
  std::string key;      // full command key, e.g. "plugin:window|close" or "send_to_sidecar"
  std::string command;  // command name without plugin prefix, e.g. "close"
  Json args;            // the argument object (always an object; {} when the page sent none)
  Origin origin;
  Reply reply;
};

// --- command rows ---

// What one argument must be. `unsigned_integer` takes any integer of zero or more; a `value` is
// any JSON value. An optional argument may be absent or null.
enum class ArgKind { text, unsigned_integer, integer, boolean, object, value };

// A further check of an argument already of its kind: nothing when it is good, else the reason.
using ArgCheck = std::function<std::optional<std::string>(const Json& value)>;

struct Arg {
  std::string name;
  ArgKind kind = ArgKind::value;
  bool required = true;
  ArgCheck check;
};
inline Arg required(std::string name, ArgKind kind, ArgCheck check = {}) {
  return Arg{std::move(name), kind, true, std::move(check)};
}
inline Arg optional(std::string name, ArgKind kind, ArgCheck check = {}) {
  return Arg{std::move(name), kind, false, std::move(check)};
}

// Where a command's body runs. Worker bodies run on the host's worker threads, which the host
// joins when the program ends; `worker_in_order` bodies of one plugin run one at a time, in the
// order of their calls.
enum class RunsOn { main, worker, worker_in_order };

// A bad argument found by a body itself; the router answers it as it answers the rows' checks:
// "invalid args `<name>` for command `<full key>`: <reason>".
struct ArgumentError {
  std::string name;
  std::string reason;
};
std::string argument_error_text(const std::string& key, const ArgumentError& error);

// One call as a body sees it: the invocation, its arguments checked against the row.
class Call {
 public:
  Call(Invocation invocation, std::function<std::function<void(const Json&)>(std::uint64_t)> callbacks,
       std::shared_ptr<const std::atomic<bool>> ending);

  const std::string& key() const { return invocation_.key; }
  const std::string& command() const { return invocation_.command; }
  const Origin& origin() const { return invocation_.origin; }
  const Json& args() const { return invocation_.args; }
  // For a body that answers later, from any thread; the router answers the others.
  const Reply& reply() const { return invocation_.reply; }

  // The arguments the row declares, read as their kind. The optional forms answer nothing for
  // an argument that is absent or null.
  std::string text(const std::string& name) const;
  std::optional<std::string> optional_text(const std::string& name) const;
  std::uint64_t unsigned_integer(const std::string& name) const;
  std::optional<std::uint64_t> optional_unsigned(const std::string& name) const;
  std::optional<std::int64_t> optional_integer(const std::string& name) const;
  bool flag(const std::string& name) const;  // false when absent
  const Json* value(const std::string& name) const;  // null when absent

  // Messages to the page callback `handler` (from transformCallback) of the calling document;
  // callable from any thread.
  std::function<void(const Json&)> page_callback(std::uint64_t handler) const;
  // True once the program is ending: long work on a worker should stop.
  bool ending() const;

 private:
  Invocation invocation_;
  std::function<std::function<void(const Json&)>(std::uint64_t)> callbacks_;
  std::shared_ptr<const std::atomic<bool>> ending_;
};

// A body's failure: the page's promise rejects with this value (normally a plain text).
struct Failure {
  Json error;
};
inline Failure fail(Json error) { return Failure{std::move(error)}; }

// What a body gives back: the answer's value, a failure, or `later()` for a body that keeps
// call.reply() and answers through it (a call it never answers is rejected when its last reply
// goes). The router answers exactly once; an answer after the first is ignored.
class Result {
 public:
  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Result> &&
             !std::is_same_v<std::remove_cvref_t<T>, Failure> && std::is_constructible_v<Json, T>)
  Result(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT: a value is the usual answer
  Result(Failure failure) : ok_(false), value_(std::move(failure.error)) {}  // NOLINT
  static Result later() {
    Result result(nullptr);
    result.later_ = true;
    return result;
  }

  bool ok() const { return ok_; }
  bool is_later() const { return later_; }
  Json& value() { return value_; }

 private:
  bool ok_ = true;
  bool later_ = false;
  Json value_;
};

using Body = std::function<Result(App& app, const Call& call)>;

// One command row: the router checks the arguments against `args` before the body runs, runs
// the body where `runs_on` says, and answers the call with what the body gives back.
struct Command {
  std::string name;
  std::vector<Arg> args;
  RunsOn runs_on = RunsOn::main;
  Body body;
};

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The plugin's name as it appears in command keys ("plugin:<name>|<command>").
  virtual std::string name() const = 0;

  // Called once when the application is built, in registration order, with the configuration
  // section of the plugin's name (null when the configuration has none). Returns an error text
  // to stop the build.
  virtual std::optional<std::string> initialize(App& app, const Json& config);

  // The plugin's command rows, asked for once after initialize(). The bodies may keep `this`:
  // the host ends its workers before any plugin goes.
  virtual std::vector<Command> commands() { return {}; }

  // The plugin's part of the global API object (window.__HOST__.<name>), injected after the
  // host's own part when the configuration switches the object on.
  virtual std::optional<std::string> api_script() const { return std::nullopt; }

  // Scripts injected at document start into every page, after the host's core script.
  virtual std::vector<std::string> page_scripts() const { return {}; }

  // Called on the main thread when the document in web view `webview` goes: a new one replaces
  // it (navigation, reload) or the view closes. What the plugin holds for that document should
  // go too, as the host drops the document's listeners and unanswered calls.
  virtual void page_replaced(const std::string& webview) { (void)webview; }
};

using PluginPtr = std::unique_ptr<Plugin>;

}  // namespace host
