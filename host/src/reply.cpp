// Reply, the argument helpers and the plugin defaults.
#include <atomic>
#include <utility>

#include "host/plugin.hpp"

namespace host {

struct Reply::Shared {
  Sink sink;
  std::atomic<bool> answered{false};

  // A handler that lost every copy of its reply would leave the page's promise pending forever:
  // answer it here instead.
  ~Shared() {
    if (!answered.exchange(true) && sink) sink(false, Json("the command ended without an answer"));
  }
};

Reply::Reply(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

void Reply::resolve(Json value) const {
  if (shared_ && !shared_->answered.exchange(true) && shared_->sink) {
    shared_->sink(true, std::move(value));
  }
}

void Reply::reject(Json error) const {
  if (shared_ && !shared_->answered.exchange(true) && shared_->sink) {
    shared_->sink(false, std::move(error));
  }
}

bool Reply::answered() const { return shared_ && shared_->answered.load(); }

std::string required_string(const Invocation& call, const std::string& key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) throw ArgumentError{key, "missing required key"};
  if (!it->is_string()) throw ArgumentError{key, "expected a string, got " + std::string(it->type_name())};
  return it->get<std::string>();
}

std::string argument_error_text(const std::string& command, const ArgumentError& error) {
  return "invalid args `" + error.key + "` for command `" + command + "`: " + error.reason;
}

std::optional<std::string> Plugin::initialize(App&, const Json&) { return std::nullopt; }

}  // namespace host
