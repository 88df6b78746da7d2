// The body of the thread "sidecar-reader": the sidecar's output, line by line, to the page.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/app.hpp"
#include "sidecar_fd.hpp"

inline constexpr std::string_view kSidecarEvent = "sidecar-event";
inline constexpr std::string_view kSidecarExitNotice =
    R"({"jsonrpc":"2.0","method":"sidecar_exited","params":{}})";

// Reads `fd` through an 8,192-byte buffer until its end or a read error and hands the text of
// every line that is one JSON value to `emit`, in line order. Lines have no length limit.
void read_sidecar_output(int fd, const std::function<void(std::string)>& emit);

// Forwards every JSON line of `output` as "sidecar-event", closes the pipe at its end, then
// emits the exit notice exactly once.
void run_sidecar_reader(UniqueFd output, host::App app);
