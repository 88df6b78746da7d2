// The application's compiled-in configuration and the context record built from it.
#pragma once

#include <cstdint>
#include <span>

#include "host/assets.hpp"
#include "host/context.hpp"

// The label of the program's one window, whose page is the program's own.
inline constexpr const char* kMainWindowLabel = "main";

// The 16 x 16 RGBA default window icon, from the bundle icon (generated at build time).
std::span<const std::uint8_t> default_window_icon_rgba();

// The configuration record, exactly as the program ships it.
host::Config app_config();

// Builds the whole record: configuration, package information, icon, access authority and the
// asset provider (moved into a box of its own); the host builds the global API scripts from it
// (AppCore::build). Reads nothing from outside the program. Throws when one of its own constants
// fails to parse.
host::AppContext build_app_context(host::AssetProvider assets);
