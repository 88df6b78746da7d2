// SipHash with selectable round counts: SipHash-2-4 is the published reference form, the asset
// index uses SipHash-1-3. Both output sizes (64 and 128 bit) come from the same state machine.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace host {

struct SipRounds {
  int compression;   // c: rounds per 8-byte message word
  int finalization;  // d: rounds after the last word
};

inline constexpr SipRounds kSip24{2, 4};
inline constexpr SipRounds kSip13{1, 3};

struct SipHash128 {
  std::uint64_t h1;  // first output word (bytes 0..7 of the digest, little-endian)
  std::uint64_t h2;  // second output word (bytes 8..15)
};

std::uint64_t siphash64(SipRounds rounds, std::uint64_t k0, std::uint64_t k1,
                        std::span<const std::uint8_t> data);
SipHash128 siphash128(SipRounds rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> data);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace host
