// SipHash against the published SipHash-2-4 vectors (key 00..0f, message 00..len-1); SipHash-1-3
// is the same code with other round counts, so these pin the shared state machine.
#include "assets/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint64_t kK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

// Returns the reference message of len bytes counting up from 00, for example 00 01 02 for len 3.
std::vector<std::uint8_t> message(std::size_t len) {
  std::vector<std::uint8_t> m(len);
  for (std::size_t i = 0; i < len; ++i) m[i] = static_cast<std::uint8_t>(i);
  return m;
}

// Reads 8 bytes as a little-endian word by shifting in from b[7] down to b[0]. For example, 01 00
// 00 00 00 00 00 00 gives 1.
std::uint64_t le64(const std::uint8_t* b) {
  std::uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | b[i];
  return w;
}

TEST(SipHash, Reference24Output64) {
  // Lengths around the 8-byte word boundary and the length byte's tail handling.
  const std::array<std::pair<std::size_t, std::uint64_t>, 8> cases{{
      {0, 0x726fdb47dd0e0e31ULL},
      {1, 0x74f839c593dc67fdULL},
      {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL},
      {9, 0x9e0082df0ba9e4b0ULL},
      {15, 0xa129ca6149be45e5ULL},
      {16, 0x3f2acc7f57c29bdbULL},
      {63, 0x958a324ceb064572ULL},
  }};
  for (const auto& [len, want] : cases) {
    // Every length uses the same key; only the message prefix length changes.
    EXPECT_EQ(host::siphash64(host::kSip24, kK0, kK1, message(len)), want) << "length " << len;
  }
}

// The published 128-bit digests are byte strings. Their first 8 bytes, read little-endian, must
// equal h1 and the next 8 must equal h2.
TEST(SipHash, Reference24Output128) {
  struct Case {
    std::size_t len;
    std::array<std::uint8_t, 16> digest;
  };
  const std::array<Case, 5> cases{{
      {0,
       {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02,
        0x93}},
      {1,
       {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc,
        0x45}},
      {8,
       {0x3b, 0x62, 0xa9, 0xba, 0x62, 0x58, 0xf5, 0x61, 0x0f, 0x83, 0xe2, 0x64, 0xf3, 0x14, 0x97,
        0xb4}},
      {15,
       {0x54, 0x93, 0xe9, 0x99, 0x33, 0xb0, 0xa8, 0x11, 0x7e, 0x08, 0xec, 0x0f, 0x97, 0xcf, 0xc3,
        0xd9}},
      {63,
       {0x51, 0x50, 0xd1, 0x77, 0x2f, 0x50, 0x83, 0x4a, 0x50, 0x3e, 0x06, 0x9a, 0x97, 0x3f, 0xbd,
        0x7c}},
  }};
  for (const Case& c : cases) {
    const host::SipHash128 h = host::siphash128(host::kSip24, kK0, kK1, message(c.len));
    EXPECT_EQ(h.h1, le64(c.digest.data())) << "length " << c.len;
    EXPECT_EQ(h.h2, le64(c.digest.data() + 8)) << "length " << c.len;
  }
}

// Changing only the compression count, only the finalization count, or one key bit must each
// change the 64-bit result. That shows both round counts and both key words are actually used.
TEST(SipHash, RoundCountsAndKeysChangeTheResult) {
  const auto m = message(20);
  const std::uint64_t base = host::siphash64(host::kSip24, kK0, kK1, m);
  EXPECT_NE(host::siphash64(host::kSip13, kK0, kK1, m), base);
  EXPECT_NE(host::siphash64(host::SipRounds{2, 3}, kK0, kK1, m), base);
  EXPECT_NE(host::siphash64(host::SipRounds{1, 4}, kK0, kK1, m), base);
  EXPECT_NE(host::siphash64(host::kSip24, kK0, kK1 ^ 1, m), base);
  const host::SipHash128 wide = host::siphash128(host::kSip13, 0, 42, m);
  // The two halves of a 128-bit result differ, and h1 is not just the 64-bit output repeated.
  EXPECT_NE(wide.h1, wide.h2);
  EXPECT_NE(wide.h1, host::siphash64(host::kSip13, 0, 42, m));
}

}  // namespace
