// The sidecar bridge's file descriptors: its pipes and the null device, each held by
// host::UniqueFd.
#pragma once

#include <optional>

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
