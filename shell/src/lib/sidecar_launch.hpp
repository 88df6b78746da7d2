// The start-up hook: find the sidecar, give it an error log, start it with piped standard input
// and output, start its input writer and output reader and store the child in SidecarState.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/app.hpp"
#include "sidecar_state.hpp"

// "sidecar_bridge" with the platform's executable suffix.
std::string sidecar_file_name();

// The folders searched, in order: the executable's folder, the resource folder and its parent.
// A folder may appear twice; absent inputs are skipped.
std::vector<std::filesystem::path> sidecar_candidate_folders(
    const std::optional<std::filesystem::path>& executable,
    const std::optional<std::filesystem::path>& resource_dir);

// The first candidate that exists (links followed, any kind of entry), or nothing.
std::optional<std::filesystem::path> find_sidecar(const std::vector<std::filesystem::path>& folders);

// <application-data>/Orquel/Tamber/logs/sidecar_stderr.log (host/app_data.hpp's folder)
std::optional<std::filesystem::path> sidecar_log_path();
// The log, emptied and private (file 0600, the folders it makes 0700); the null device on any
// failure. Never reports.
UniqueFd open_sidecar_log();

// Runs the start with the given candidate folders and stores the child and its input (with
// `stall_limit`, see SidecarInput) in `state`. Nothing on success, else the failure's text (not
// yet printed). A started child is released, not killed, when a later step fails.
std::optional<std::string> launch_sidecar(const host::App& app, SidecarState& state,
                                          const std::vector<std::filesystem::path>& folders,
                                          std::chrono::milliseconds stall_limit = kSidecarStallLimit);

// The hook itself: always succeeds; a failure is one "[orquel] Failed to start sidecar: " line.
std::optional<std::string> start_sidecar(host::App& app);
