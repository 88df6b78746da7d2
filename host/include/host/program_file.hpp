// Which file is the program. An AppImage runs its inner binary from a read-only mount, so the
// file that an update replaces and a restart starts is the AppImage itself, not the executable.
#pragma once

#include <filesystem>
#include <optional>

namespace host {

// The running executable, links resolved; nothing when the system does not tell it.
std::optional<std::filesystem::path> running_executable();

// The AppImage that APPIMAGE names when that is a regular file (links resolved) and the running
// executable lies inside the folder that APPDIR names (the AppImage's own mount); else the
// running executable.
std::optional<std::filesystem::path> program_file();

}  // namespace host
