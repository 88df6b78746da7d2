// Page listeners of events: added, removed, and observed by tests when events are drained.
#include "core/app_core.hpp"

#include <utility>

namespace host {

std::uint64_t AppCore::listen(const std::string& webview, const std::string& event,
                              std::uint64_t handler) {
  require_main_thread(__func__);
  const std::uint64_t id = next_listener_id_++;
  listeners_[event].push_back(Listener{webview, handler, id});
  return id;
}

bool AppCore::unlisten(const std::string& webview, const std::string& event,
                       std::uint64_t event_id) {
  require_main_thread(__func__);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return false;
  auto removed = std::erase_if(it->second, [&](const Listener& l) {
    return l.id == event_id && l.webview == webview;
  });
  if (it->second.empty()) listeners_.erase(it);
  return removed > 0;
}

void AppCore::drop_listeners(const std::string& webview) {
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    std::erase_if(it->second, [&](const Listener& l) { return l.webview == webview; });
    it = it->second.empty() ? listeners_.erase(it) : std::next(it);
  }
}

void AppCore::set_event_tap(std::function<void(const std::string&, const std::string&)> tap) {
  require_main_thread(__func__);
  event_tap_ = std::move(tap);
}

}  // namespace host
