#include "host/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/os_error.hpp"

namespace host {

void UniqueFd::reset(int fd) noexcept {
  int old = std::exchange(fd_, fd);
  if (old < 0) return;
  // Linux always frees the descriptor, even when close reports EINTR: never retry.
  if (::close(old) != 0 && errno != EINTR) {
    std::string line = "[host] cannot close fd " + std::to_string(old) + ": " + os_error_text(errno) + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }
}

}  // namespace host
