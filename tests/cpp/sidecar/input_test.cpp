// The sidecar's input writer on a real pipe whose reader the test plays.
#include "sidecar_input.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(SidecarInput, ASlowButSteadyReaderGetsAMessageThatTakesLongerThanTheLimit) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  const int read_end = pipe->read.get();
  const std::string message(2 << 20, 'x');
  std::promise<std::optional<std::string>> done;
  auto outcome = done.get_future();
  size_t received = 0;
  {
    // The limit counts from the last byte taken: 64 KiB every 100 ms takes about three times
    // the limit in all.
    SidecarInput input(std::move(pipe->write), 1s);
    input.send(message, [&](std::optional<std::string> failure) { done.set_value(std::move(failure)); });
    char buffer[64 << 10];
    while (received < message.size()) {
      std::this_thread::sleep_for(100ms);
      ssize_t got = ::read(read_end, buffer, sizeof buffer);
      ASSERT_GT(got, 0);
      received += static_cast<size_t>(got);
    }
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready) << "the message was never answered";
  }
  EXPECT_EQ(outcome.get(), std::nullopt);
  EXPECT_EQ(received, message.size());
}

}  // namespace
