// The host's one text form of an operating-system error.
#include "host/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(OsError, SystemMessageThenTheCode) {
  EXPECT_EQ(host::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(host::os_error_text(EPIPE), "Broken pipe (os error 32)");
  EXPECT_EQ(host::os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

}  // namespace
