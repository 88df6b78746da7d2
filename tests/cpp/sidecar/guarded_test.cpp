/*
 * Tests the Guarded wrapper's lock: lock() yields something that tests false when refused, and
 * whose value is reached by a double dereference. A holder that leaves its scope by an exception
 * poisons the value. Every later lock() is then refused. A lock taken and released normally during
 * some other unwind, or moved to another owner, leaves the value usable.
 */
#include "guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(Guarded, HolderLeavingByExceptionPoisonsEveryLaterTaker) {
  Guarded<int> value;
  {
    auto held = value.lock();
    ASSERT_TRUE(held);
    **held = 1;
  }
  EXPECT_FALSE(value.poisoned()) << "a normal release must not poison";
  try {
    auto held = value.lock();
    **held = 2;
    throw std::runtime_error("failure inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.poisoned());
  // Refused on every later try, not only the first, so callers can't wait the poison out.
  EXPECT_FALSE(value.lock());
  EXPECT_FALSE(value.lock()) << "the poison stays";
  EXPECT_EQ(kPoisonedLockText, "poisoned lock: another task failed inside");
}

// A lock taken while another exception is already unwinding (in a destructor) and released
// normally did not fail: counting in-flight exceptions, not merely seeing one, tells these apart.
struct TakesLockInDestructor {
  Guarded<std::string>& value;
  ~TakesLockInDestructor() {
    auto held = value.lock();
    if (held) **held = "cleaned up";
  }
};

TEST(Guarded, LockUsedDuringAnotherUnwindIsNotPoisoned) {
  Guarded<std::string> value;
  try {
    TakesLockInDestructor cleanup{value};
    throw std::runtime_error("unrelated failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.poisoned());
  auto held = value.lock();
  ASSERT_TRUE(held);
  EXPECT_EQ(**held, "cleaned up");
}

TEST(Guarded, MovedLockReleasesOnceAndKeepsTheValue) {
  Guarded<int> value;
  {
    auto first = value.lock();
    // Only the moved-to Lock is released at scope end; the moved-from one must not release a
    // second time.
    Guarded<int>::Lock moved(std::move(*first));
    *moved = 5;
  }
  EXPECT_FALSE(value.poisoned());
  auto again = value.lock();
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, 5);
}

}  // namespace
