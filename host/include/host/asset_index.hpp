// The CHD perfect-hash index of the asset table: its own small library (host_asset_index), which
// the build-time generator and the host's lookup both link, so that a table built at compile time
// is always read the way it was laid out.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace host {

using Displacement = std::pair<std::uint32_t, std::uint32_t>;  // (d1, d2)

struct KeyHashes {
  std::uint32_t g;  // selects the bucket
  std::uint32_t f1;
  std::uint32_t f2;
};

// SipHash-1-3, 128-bit form, keyed k0 = 0, k1 = hash_key, over the key's bytes.
KeyHashes key_hashes(std::string_view key, std::uint64_t hash_key);

// (d2 + f1 * d1 + f2) mod 2^32 mod slot_count. slot_count must not be zero.
inline std::uint32_t slot_of(const KeyHashes& h, Displacement d, std::uint32_t slot_count) {
  return (d.second + h.f1 * d.first + h.f2) % slot_count;
}

// The slot of `key`, or slot_count when the index is empty.
std::uint32_t lookup_slot(std::string_view key, std::uint64_t hash_key,
                          std::span<const Displacement> displacements, std::uint32_t slot_count);

}  // namespace host
