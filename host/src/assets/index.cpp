/*
 * Maps an asset key to a table slot. The key is hashed once with SipHash-1-3 under the table's
 * hash key, one hash word picks a displacement, and slot_of combines the hashes with it.
 */
#include "host/asset_index.hpp"

#include "assets/siphash.hpp"

namespace host {

KeyHashes key_hashes(std::string_view key, std::uint64_t hash_key) {
  const SipHash128 h = siphash128(kSip13, 0, hash_key, as_bytes(key));
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

std::uint32_t lookup_slot(std::string_view key, std::uint64_t hash_key,
                          std::span<const Displacement> displacements, std::uint32_t slot_count) {
  // slot_count doubles as the not-found value. Callers must still compare the stored key, because
  // any key lands on some slot.
  if (slot_count == 0 || displacements.empty()) return slot_count;
  const KeyHashes h = key_hashes(key, hash_key);
  const Displacement d = displacements[h.g % displacements.size()];
  return slot_of(h, d, slot_count);
}

}  // namespace host
