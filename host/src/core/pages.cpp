// The pages the core delivers to and the windows the window plugin controls.
#include "core/app_core.hpp"

#include <utility>

namespace host {

// The entry is created on first use, so attaching works whether or not page_reset ran first;
// attaching again swaps only the channel and keeps the entry's load count.
void AppCore::attach_page(const std::string& webview, PageChannel* channel) {
  require_main_thread(__func__);
  pages_[webview].channel = channel;
}

// Erasing drops the whole entry, channel and load count together, before the document's listeners
// and plugin state are dropped.
void AppCore::detach_page(const std::string& webview) {
  require_main_thread(__func__);
  pages_.erase(webview);
  drop_document(webview);
}

// Counts each new document; on an unknown label the entry is created with no channel.
void AppCore::page_reset(const std::string& webview) {
  require_main_thread(__func__);
  ++pages_[webview].load;
  drop_document(webview);
}

// Listeners go first, then every plugin hears of the replacement; callers make the main-thread
// check.
void AppCore::drop_document(const std::string& webview) {
  drop_listeners(webview);
  for (const auto& plugin : plugins_) plugin->page_replaced(webview);
}

void AppCore::add_window(const std::string& label, std::shared_ptr<WindowControl> window) {
  require_main_thread(__func__);
  windows_[label] = std::move(window);
}

void AppCore::remove_window(const std::string& label) {
  require_main_thread(__func__);
  windows_.erase(label);
}

std::shared_ptr<WindowControl> AppCore::window(const std::string& label) const {
  require_main_thread(__func__);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> AppCore::window_labels() const {
  require_main_thread(__func__);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

}  // namespace host
