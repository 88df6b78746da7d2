// The updater plugin: checks the release feed, downloads a release, verifies its signature and
// installs it. Its command rows run on the host's workers, off the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host/plugin.hpp"
#include "host/plugins.hpp"

namespace host::updater {

struct UpdaterOptions {
  std::filesystem::path executable;     // the program file an install replaces
  std::optional<std::string> ca_file;   // extra trust anchors beside the system's
  // In place of the configured feed and key, when set.
  std::optional<std::string> endpoint;
  std::optional<std::string> pubkey;
  std::string user_agent;               // the configuration's `userAgent`
  long stall_seconds = 30;
  std::uint64_t max_manifest_bytes = 256 * 1024;
  std::uint64_t max_download_bytes = 1024ull * 1024 * 1024;
  // True once the work should stop (the program is ending); requests then end early.
  std::function<bool()> cancelled;
};

PluginPtr make_updater_plugin(UpdaterOptions options);

// The options of the running program: its own file (the AppImage when it runs as one) and what
// the program put in place of the configuration.
UpdaterOptions default_updater_options(const plugins::UpdaterOverrides& overrides = {});

}  // namespace host::updater
