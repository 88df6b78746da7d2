// The sidecar bridge's file descriptors: its pipes, the null device, and writes bounded in time.
// Each is held by host::UniqueFd.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "host/unique_fd.hpp"

using host::UniqueFd;

// Both ends of a new pipe, close-on-exec, each numbered 3 or higher so that placing an end on a
// child's fd 0, 1 or 2 always goes through a real dup2 (which clears close-on-exec).
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
// Nothing and errno set when the system refuses.
std::optional<Pipe> make_pipe();

// Opens the null device for writing, close-on-exec.
UniqueFd open_null_device();

// Writes every byte of `data` to `fd` (which must be non-blocking). Waits at most `stall_limit`
// for the reader to take more bytes each time the pipe is full. Nothing on success, else the
// failure's text: the system's error text, "failed to write whole buffer" when a write takes no
// byte, or `stalled_text` when the limit passes without progress. Bytes written before a failure
// stay written.
std::optional<std::string> write_all_bounded(int fd, std::string_view data,
                                             std::chrono::milliseconds stall_limit,
                                             std::string_view stalled_text);
