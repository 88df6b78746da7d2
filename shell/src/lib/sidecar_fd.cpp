/*
 * Makes the sidecar's pipes and opens the null device; each pipe end is made close-on-exec, then
 * moved above the standard descriptors, and the pipe is refused when either move fails.
 */
#include "sidecar_fd.hpp"

#include <fcntl.h>
#include <unistd.h>


namespace {

// Moves `fd` to a number of 3 or higher, keeping close-on-exec.
UniqueFd above_stdio(UniqueFd fd) {
  // Empty descriptors, and ends already numbered 3 or above, pass through unchanged.
  if (!fd || fd.get() > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return UniqueFd();
  return UniqueFd(moved);
}

}  // namespace

std::optional<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  Pipe pipe{above_stdio(UniqueFd(fds[0])), above_stdio(UniqueFd(fds[1]))};
  if (!pipe.read || !pipe.write) return std::nullopt;
  return pipe;
}

UniqueFd open_null_device() { return UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)); }
