// The body of the thread "sidecar-reader": the sidecar's output, line by line, to the page.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "host/app.hpp"
#include "sidecar_fd.hpp"

inline constexpr std::string_view kSidecarEvent = "sidecar-event";
inline constexpr std::string_view kSidecarExitNotice =
    R"({"jsonrpc":"2.0","method":"sidecar_exited","params":{}})";

// The text of one JSON value, as it goes to the page.
using SidecarValueSink = std::function<void(std::string payload)>;
// The length of one line that was not one JSON value (an empty line is not counted).
using SidecarDropSink = std::function<void(std::size_t bytes)>;

// Reads `fd` through an 8,192-byte buffer until its end or a read error and hands the text of
// every line that is one JSON value to `emit`, in line order; each other line but an empty one
// goes to `dropped`. Lines have no length limit. When `engine_ended` is a descriptor that turns
// readable once the sidecar has ended (its pidfd), reading also stops then, after the bytes
// already in the pipe: children the sidecar left behind may hold the pipe open for far longer.
void read_sidecar_output(int fd, const SidecarValueSink& emit, const SidecarDropSink& dropped = {},
                         int engine_ended = -1);

// Forwards every JSON line of `output` as "sidecar-event" and writes one diagnostic line for
// each other line; closes the pipe at its end or the sidecar's (see read_sidecar_output), then
// emits the exit notice exactly once.
void run_sidecar_reader(UniqueFd output, UniqueFd engine_ended, host::App app);
