// The host's worker threads, driven directly.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

#include "core/workers.hpp"

TEST(Workers, AFailingJobInAQueueDoesNotStrandTheJobsBehindIt) {
  host::Workers workers;
  std::vector<int> ran;  // written by one queue's jobs, which run one at a time
  std::promise<void> done;
  workers.post_in_order("q", [] { throw std::runtime_error("the store is gone"); });
  workers.post_in_order("q", [&] { ran.push_back(1); });
  workers.post_in_order("q", [&] {
    ran.push_back(2);
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  workers.stop();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}
