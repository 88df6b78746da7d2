#include "sidecar_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/os_error.hpp"

namespace {

// Moves `fd` to a number of 3 or higher, keeping close-on-exec.
UniqueFd above_stdio(UniqueFd fd) {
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

std::optional<std::string> write_all_bounded(int fd, std::string_view data,
                                             std::chrono::milliseconds stall_limit,
                                             std::string_view stalled_text) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + stall_limit;
  while (!data.empty()) {
    ssize_t taken = ::write(fd, data.data(), data.size());
    if (taken > 0) {
      data.remove_prefix(static_cast<size_t>(taken));
      deadline = Clock::now() + stall_limit;
      continue;
    }
    if (taken == 0) return "failed to write whole buffer";
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return host::os_error_text(errno);
    // The pipe is full: wait for the sidecar to drain it, up to the limit.
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::string(stalled_text);
      pollfd waiting{fd, POLLOUT, 0};
      int ready = ::poll(&waiting, 1, static_cast<int>(left.count()) + 1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return host::os_error_text(errno);
      if (ready > 0) break;  // writable, or POLLERR (the next write reports EPIPE)
    }
  }
  return std::nullopt;
}
