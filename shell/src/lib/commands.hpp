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

// Each command answers a JSON value, or fails with the plain text the page's promise rejects with.

// Hands `payload`, with a line feed unless it ends in one, to the sidecar's input writer, and
// returns at once; `answer` gets the outcome, on the writer's thread once the message is written
// whole or has failed (see SidecarInput::send), or at once when there is no sidecar.
void send_to_sidecar(SidecarState& state, std::string_view payload, std::function<void(host::Result)> answer);
host::Result stop_sidecar(SidecarState& state, std::chrono::milliseconds stop_limit = kSidecarStopLimit);
host::Result sidecar_status(SidecarState& state);

// Nothing when `url` is an absolute http or https address with a host; else the refusal text.
std::optional<std::string> refuse_external_url(std::string_view url);
// Opens an http or https address with the system's default handler; takes no lock.
host::Result open_external(const std::string& url);

// The four as the host's command rows.
std::vector<host::Command> program_commands();
