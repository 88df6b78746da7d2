// Reply and the plugin defaults.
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

std::optional<std::string> Plugin::initialize(App&, const Json&) { return std::nullopt; }

}  // namespace host
