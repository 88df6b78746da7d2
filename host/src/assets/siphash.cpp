/*
 * Computes SipHash over a byte span. absorb mixes the two key words with fixed constants into four
 * state words, runs the compression rounds on each 8-byte little-endian word, and ends with a word
 * carrying the length. siphash64 and siphash128 then differ only in their finalization constants
 * and in how many words they fold out.
 */
#include "assets/siphash.hpp"

#include <bit>

namespace host {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  // One SipRound, laid out as its four half-steps.
  // clang-format off
  void round() {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }
  // clang-format on
  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{p[i]} << (8 * i);
  return w;
}

// Absorbs the whole message and the length word; leaves the state ready for finalization.
State absorb(SipRounds r, std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data,
             bool wide) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  // The 128-bit form starts from a different state than the 64-bit form.
  if (wide) s.v1 ^= 0xee;
  const std::size_t full = data.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    const std::uint64_t m = load_le(data.data() + i, 8);
    s.v3 ^= m;
    s.rounds(r.compression);
    s.v0 ^= m;
  }
  // Holds the 0 to 7 leftover bytes, with the length modulo 256 in the top byte. An 11-byte
  // message ends with bytes 8 to 10 plus 11 << 56.
  const std::uint64_t last =
      (std::uint64_t{data.size() & 0xff} << 56) | load_le(data.data() + full, data.size() - full);
  s.v3 ^= last;
  s.rounds(r.compression);
  s.v0 ^= last;
  return s;
}

}  // namespace

std::uint64_t siphash64(SipRounds r, std::uint64_t k0, std::uint64_t k1,
                        std::span<const std::uint8_t> data) {
  State s = absorb(r, k0, k1, data, false);
  s.v2 ^= 0xff;
  s.rounds(r.finalization);
  return s.fold();
}

SipHash128 siphash128(SipRounds r, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> data) {
  State s = absorb(r, k0, k1, data, true);
  s.v2 ^= 0xee;
  s.rounds(r.finalization);
  const std::uint64_t h1 = s.fold();
  // The second word comes from further finalization rounds, after another constant is mixed into
  // v1.
  s.v1 ^= 0xdd;
  s.rounds(r.finalization);
  return {h1, s.fold()};
}

}  // namespace host
