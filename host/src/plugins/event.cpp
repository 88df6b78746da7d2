// The event plugin: page listeners (numeric handler ids from transformCallback) and events that
// the page itself emits to every target.
#include <algorithm>
#include <cctype>
#include <string>

#include "host/app.hpp"
#include "host/plugins.hpp"

namespace host::plugins {
namespace {

// Empty names fail, as does any character outside the allowed set: "app:ready" and "a/b_c-1" pass,
// "a b" fails on its space.
std::optional<std::string> event_name_problem(const Json& name) {
  const std::string& text = name.get_ref<const std::string&>();
  // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
  bool valid = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
  if (valid) return std::nullopt;
  return "event names may hold only letters, digits, '-', '/', ':' and '_'";
}

// All three commands below share this one naming rule for "event".
Arg event_arg() { return required("event", ArgKind::text, event_name_problem); }

class EventPlugin final : public Plugin {
 public:
  std::string name() const override { return "event"; }

  std::vector<Command> commands() override {
    return {
        {"listen", {event_arg(), required("handler", ArgKind::unsigned_integer)}, RunsOn::main,
         [](App& app, const Call& call) -> Result {
           // The listener is bound to the calling web view's label, and whatever app.listen
           // returns goes back to the page as the result.
           return app.listen(call.origin().webview_label, call.text("event"), call.unsigned_integer("handler"));
         }},
        {"unlisten", {event_arg(), required("eventId", ArgKind::unsigned_integer)}, RunsOn::main,
         [](App& app, const Call& call) -> Result {
           // Removal is keyed by the same web view label, the event name and the id.
           app.unlisten(call.origin().webview_label, call.text("event"), call.unsigned_integer("eventId"));
           return nullptr;
         }},
        {"emit", {event_arg(), optional("payload", ArgKind::value)}, RunsOn::main,
         [](App& app, const Call& call) -> Result {
           // A missing payload is emitted as JSON null.
           const Json* payload = call.value("payload");
           app.emit(call.text("event"), payload ? *payload : Json(nullptr));
           return nullptr;
         }},
    };
  }
};

}  // namespace

PluginPtr event() { return std::make_unique<EventPlugin>(); }

}  // namespace host::plugins
