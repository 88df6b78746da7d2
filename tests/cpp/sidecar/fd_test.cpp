// The bounded write into a real pipe: its limit counts from the last progress, not from the start.
#include "sidecar_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct NonBlockingPipe {
  Pipe pipe;
  NonBlockingPipe() {
    auto made = make_pipe();
    if (!made) throw std::runtime_error("pipe2 failed");
    pipe = std::move(*made);
    ::fcntl(pipe.write.get(), F_SETFL, ::fcntl(pipe.write.get(), F_GETFL) | O_NONBLOCK);
  }
};

size_t drain(int fd, size_t at_most) {
  char buffer[65536];
  size_t total = 0;
  while (total < at_most) {
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, at_most - total));
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

TEST(BoundedWrite, SlowButSteadyReaderGetsEverything) {
  NonBlockingPipe p;
  const std::string payload(2 << 20, 'x');
  std::atomic<size_t> read_total{0};
  std::thread reader([&] {
    // 128 KiB every 50 ms: the whole write takes far longer than its 300 ms stall limit.
    while (read_total < payload.size()) {
      std::this_thread::sleep_for(50ms);
      read_total += drain(p.pipe.read.get(), 128 << 10);
    }
  });
  auto failed = write_all_bounded(p.pipe.write.get(), payload, 300ms, "stalled");
  reader.join();
  EXPECT_EQ(failed, std::nullopt);
  EXPECT_EQ(read_total, payload.size());
}

TEST(BoundedWrite, StalledReaderFailsWithTheGivenTextAndTakenBytesStayTaken) {
  NonBlockingPipe p;
  const std::string payload(2 << 20, 'x');
  auto failed = write_all_bounded(p.pipe.write.get(), payload, 200ms, "Sidecar is not reading its input");
  EXPECT_EQ(failed, "Sidecar is not reading its input");
  ::fcntl(p.pipe.read.get(), F_SETFL, O_NONBLOCK);
  size_t in_pipe = drain(p.pipe.read.get(), payload.size());
  EXPECT_GT(in_pipe, 0u);
  EXPECT_LT(in_pipe, payload.size());
}

TEST(BoundedWrite, ClosedReaderGivesTheSystemsText) {
  NonBlockingPipe p;
  p.pipe.read.reset();
  ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(write_all_bounded(p.pipe.write.get(), "x", 1s, "stalled"), "Broken pipe (os error 32)");
}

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
