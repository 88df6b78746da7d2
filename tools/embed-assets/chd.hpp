// Hash-and-displace (CHD) construction for the asset table's perfect-hash index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/asset_index.hpp"

namespace embed {

struct ChdIndex {
  std::uint64_t hash_key = 0;
  std::vector<host::Displacement> displacements;  // one pair per bucket
  std::vector<std::size_t> key_at_slot;           // slot -> index into the keys
};

inline constexpr std::size_t kKeysPerBucket = 5;

// Tries up to `max_attempts` hash keys drawn from a fixed sequence (so the result depends only on
// the keys and their order); nothing when none of them separates the keys.
std::optional<ChdIndex> build_chd(std::span<const std::string> keys, int max_attempts);

}  // namespace embed
