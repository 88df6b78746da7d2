// The program's four host commands: send_to_sidecar, stop_sidecar, sidecar_status, open_external.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.hpp"
#include "host/json.hpp"
#include "host/plugin.hpp"
#include "sidecar_state.hpp"

// How long a write may wait for the sidecar to take more of its input (counted from its last
// progress: only a full pipe makes a write wait at all), and how long stop_sidecar waits for the
// killed sidecar to end. The window's main thread waits meanwhile.
inline constexpr std::chrono::milliseconds kSidecarStallLimit{5000};
inline constexpr std::chrono::milliseconds kSidecarStopLimit{5000};

inline constexpr std::string_view kSidecarNotRunningText = "Sidecar is not running";
inline constexpr std::string_view kSidecarNotReadingText = "Sidecar is not reading its input";

// A command's one answer: a JSON value, or the plain text the page's promise rejects with.
struct CommandResult {
  bool ok = true;
  host::Json value;
  static CommandResult success(host::Json value = nullptr) { return {true, std::move(value)}; }
  static CommandResult failure(std::string text) { return {false, host::Json(std::move(text))}; }
};

CommandResult send_to_sidecar(SidecarState& state, std::string_view payload,
                              std::chrono::milliseconds stall_limit = kSidecarStallLimit);
CommandResult stop_sidecar(SidecarState& state, std::chrono::milliseconds stop_limit = kSidecarStopLimit);
CommandResult sidecar_status(SidecarState& state);

// Nothing when `url` is an absolute http or https address with a host; else the refusal text.
std::optional<std::string> refuse_external_url(std::string_view url);
// Opens an http or https address with the system's default handler; takes no lock.
CommandResult open_external(const std::string& url);

// The four as the host's command rows.
std::vector<host::Command> program_commands();
