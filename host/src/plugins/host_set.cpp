/*
 * Gathers the window, event and keyring plugins into one list, in that order.
 */
#include "host/plugins.hpp"

namespace host::plugins {

std::vector<PluginPtr> host_set() {
  std::vector<PluginPtr> set;
  set.push_back(window());
  set.push_back(event());
  set.push_back(keyring());
  return set;
}

}  // namespace host::plugins
