// The program's four host commands: send_to_sidecar, stop_sidecar, sidecar_status, open_external.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.hpp"
#include "host/json.hpp"
#include "host/plugin.hpp"
#include "sidecar_state.hpp"

// How long stop_sidecar waits for the killed sidecar to end. The window's main thread waits
// meanwhile. (How long a message may wait for the sidecar to read: sidecar_input.hpp.)
inline constexpr std::chrono::milliseconds kSidecarStopLimit{5000};

// A command's one answer: a JSON value, or the plain text the page's promise rejects with.
struct CommandResult {
  bool ok = true;
  host::Json value;
  static CommandResult success(host::Json value = nullptr) { return {true, std::move(value)}; }
  static CommandResult failure(std::string text) { return {false, host::Json(std::move(text))}; }
};

// Hands `payload`, with a line feed unless it ends in one, to the sidecar's input writer, and
// returns at once; `answer` gets the outcome, on the writer's thread once the message is written
// whole or has failed (see SidecarInput::send), or at once when there is no sidecar.
void send_to_sidecar(SidecarState& state, std::string_view payload, std::function<void(CommandResult)> answer);
CommandResult stop_sidecar(SidecarState& state, std::chrono::milliseconds stop_limit = kSidecarStopLimit);
CommandResult sidecar_status(SidecarState& state);

// Nothing when `url` is an absolute http or https address with a host; else the refusal text.
std::optional<std::string> refuse_external_url(std::string_view url);
// Opens an http or https address with the system's default handler; takes no lock.
CommandResult open_external(const std::string& url);

// The four as the host's command rows.
std::vector<host::Command> program_commands();
