/*
 * Keeps windows by label on the main thread: adding under a used label replaces its window, and
 * find gives null for unknown labels.
 */
#include "core/windows.hpp"

#include <utility>

namespace host {

void Windows::add(OnMainThread, const std::string& label, std::shared_ptr<WindowControl> window) {
  by_label_[label] = std::move(window);
}

void Windows::remove(OnMainThread, const std::string& label) { by_label_.erase(label); }

std::shared_ptr<WindowControl> Windows::find(OnMainThread, const std::string& label) const {
  auto it = by_label_.find(label);
  return it == by_label_.end() ? nullptr : it->second;
}

}  // namespace host
