// The windows by label, which the window plugin controls and the backend adds and removes. They
// belong to the main thread, where the toolkit's windows live.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/main_thread.hpp"
#include "host/window.hpp"

namespace host {

class Windows {
 public:
  void add(OnMainThread, const std::string& label, std::shared_ptr<WindowControl> window);
  void remove(OnMainThread, const std::string& label);
  // The window labelled `label`, or null.
  std::shared_ptr<WindowControl> find(OnMainThread, const std::string& label) const;

 private:
  std::map<std::string, std::shared_ptr<WindowControl>> by_label_;
};

}  // namespace host
