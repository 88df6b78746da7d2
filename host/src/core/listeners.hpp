// The listener table: which page callbacks receive which events. It belongs to the main thread,
// where pages add and remove listeners and where events are delivered.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/main_thread.hpp"

namespace host {

class Listeners {
 public:
  struct Listener {
    std::string webview;
    std::uint64_t handler = 0;  // the page callback
    std::uint64_t id = 0;
  };

  // Adds a listener of the page `webview` for `event`; answers its id.
  std::uint64_t add(OnMainThread, const std::string& webview, const std::string& event,
                    std::uint64_t handler);
  // Removes that page's listener `id` of `event`; false when there was none.
  bool remove(OnMainThread, const std::string& webview, const std::string& event, std::uint64_t id);
  // Removes every listener of the page `webview`.
  void drop_page(OnMainThread, const std::string& webview);
  // The listeners of `event` in the order they were added, or null when it has none.
  const std::vector<Listener>* of(OnMainThread, const std::string& event) const {
    auto found = by_event_.find(event);
    return found == by_event_.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, std::vector<Listener>> by_event_;
  std::uint64_t next_id_ = 1;
};

}  // namespace host
