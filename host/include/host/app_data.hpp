// Where per-user application data lives on Linux, read from the environment at each call.
#pragma once

#include <filesystem>
#include <optional>

namespace host {

// HOME when it is an absolute UTF-8 path; nothing otherwise.
std::optional<std::filesystem::path> home_folder();

// APPDATA, else XDG_DATA_HOME, else $HOME/.local/share, each only when set to an absolute UTF-8
// path; nothing when none is (callers then fall back as they would with no folder at all).
std::optional<std::filesystem::path> application_data_folder();

}  // namespace host
