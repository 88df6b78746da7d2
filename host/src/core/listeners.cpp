/*
 * Keeps listeners per event name in a map of vectors, in the order added; ids come from one
 * counter for all events, starting at 1, and an event left with no listeners is erased, so of()
 * answers null for it.
 */
#include "core/listeners.hpp"

#include <iterator>

namespace host {

std::uint64_t Listeners::add(OnMainThread, const std::string& webview, const std::string& event,
                             std::uint64_t handler) {
  const std::uint64_t id = next_id_++;
  by_event_[event].push_back(Listener{webview, handler, id});
  return id;
}

bool Listeners::remove(OnMainThread, const std::string& webview, const std::string& event,
                       std::uint64_t id) {
  auto it = by_event_.find(event);
  if (it == by_event_.end()) return false;
  // Both the id and the page must match, so one page cannot remove another page's listener.
  auto removed = std::erase_if(it->second, [&](const Listener& l) { return l.id == id && l.webview == webview; });
  if (it->second.empty()) by_event_.erase(it);
  return removed > 0;
}

void Listeners::drop_page(OnMainThread, const std::string& webview) {
  for (auto it = by_event_.begin(); it != by_event_.end();) {
    std::erase_if(it->second, [&](const Listener& l) { return l.webview == webview; });
    it = it->second.empty() ? by_event_.erase(it) : std::next(it);
  }
}

}  // namespace host
