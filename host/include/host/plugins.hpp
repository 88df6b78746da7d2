// Factories of the host's plugins. The program registers the ones it wants with Builder::plugin;
// the host adds window, event and keyring itself to every application (host_set).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/plugin.hpp"

namespace host::plugins {

PluginPtr window();   // window controls of the page's own window ("plugin:window|...")
PluginPtr event();    // page listeners and page-sent events ("plugin:event|...")
PluginPtr shell();    // opening with the system's handler
PluginPtr fs();       // scoped file access
PluginPtr opener();   // URL opener; its option adds the link-click handler to every page
// What a program may set of the updater besides its configuration, e.g. a test build pointing it
// at a loopback feed: a feed and key in place of the configured ones, and a PEM file of trust
// anchors beside the system's.
struct UpdaterOverrides {
  std::optional<std::string> endpoint;
  std::optional<std::string> pubkey;
  std::optional<std::string> ca_file;
};
PluginPtr updater(const UpdaterOverrides& overrides = {});  // release feed check, download,
                                                            // verification and install
PluginPtr process();  // exit and restart
PluginPtr keyring();  // the protected per-user store of named texts

// The plugins the host puts in front of the program's own in every application, in order:
// window, event, keyring.
std::vector<PluginPtr> host_set();

}  // namespace host::plugins
