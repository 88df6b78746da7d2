// The event plugin: page listeners (numeric handler ids from transformCallback) and events that
// the page itself emits to every target.
#include <string>

#include "core.hpp"
#include "host/plugins.hpp"

namespace host::plugins {
namespace {

std::string event_name(const Invocation& call) {
  std::string name = required_string(call, "event");
  if (!valid_event_name(name)) {
    throw ArgumentError{"event",
                        "event names may hold only letters, digits, '-', '/', ':' and '_'"};
  }
  return name;
}

std::uint64_t required_id(const Invocation& call, const std::string& key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) throw ArgumentError{key, "missing required key"};
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    throw ArgumentError{key, "expected a non-negative integer"};
  }
  return it->get<std::uint64_t>();
}

class EventPlugin final : public Plugin {
 public:
  std::string name() const override { return "event"; }

  bool handle(App& app, Invocation& call) override {
    AppCore& core = app.core();
    if (call.command == "listen") {
      const std::string event = event_name(call);
      const std::uint64_t handler = required_id(call, "handler");
      call.reply.resolve(core.listen(call.origin.webview_label, event, handler));
    } else if (call.command == "unlisten") {
      const std::string event = event_name(call);
      const std::uint64_t id = required_id(call, "eventId");
      core.unlisten(call.origin.webview_label, event, id);
      call.reply.resolve(nullptr);
    } else if (call.command == "emit") {
      const std::string event = event_name(call);
      auto it = call.args.find("payload");
      app.emit(event, it == call.args.end() ? Json(nullptr) : *it);
      call.reply.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

PluginPtr event() { return std::make_unique<EventPlugin>(); }

}  // namespace host::plugins
