// The sidecar's pipes.
#include "sidecar_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(PipeEnds, AreCloseOnExecAndAboveTheStandardStreams) {
  // Even with fd 0 free, no end may land on it: placing it on a child's fd 0 would then keep
  // close-on-exec.
  int saved_stdin = ::dup(STDIN_FILENO);
  ::close(STDIN_FILENO);
  auto pipe = make_pipe();
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  ASSERT_TRUE(pipe);
  for (int fd : {pipe->read.get(), pipe->write.get()}) {
    EXPECT_GT(fd, STDERR_FILENO);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
}

}  // namespace
