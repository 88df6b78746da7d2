/*
 * Builds the CHD perfect-hash index over the table keys. Each key's hashes come from
 * host::key_hashes. Keys are grouped into buckets by hash `g`, and each bucket gets a displacement
 * pair that places its members, via host::slot_of, in free and distinct slots. There are exactly
 * as many slots as keys. build_chd tries one hash key after another from a splitmix64 sequence
 * with a fixed seed, until every bucket fits.
 */
#include "chd.hpp"

#include <algorithm>
#include <numeric>

namespace embed {
namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::optional<ChdIndex> try_key(std::span<const std::string> keys, std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  // Rounds up: with 12 keys and 5 per bucket there are 3 buckets, and with no keys there are none.
  const std::size_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;
  // One slot per key, so a successful index fills every slot.
  const auto slots = static_cast<std::uint32_t>(n);

  std::vector<host::KeyHashes> hashes;
  hashes.reserve(n);
  for (const std::string& k : keys) hashes.push_back(host::key_hashes(k, hash_key));

  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
  // Largest buckets first: they are the hardest to place.
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The stable sort keeps equal-sized buckets in index order, so the placement depends only on the
  // keys and their order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  ChdIndex index;
  index.hash_key = hash_key;
  index.displacements.assign(bucket_count, {0, 0});
  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  index.key_at_slot.assign(n, kFree);

  // Slots tried for the current candidate pair, stamped so they need no clearing.
  std::vector<std::uint64_t> stamp(n, 0);
  std::uint64_t generation = 0;
  std::vector<std::uint32_t> tried;

  for (const std::size_t b : order) {
    const std::vector<std::size_t>& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    // The search tries every pair in [0,n)×[0,n); a bucket that fits none of them makes the whole
    // hash key fail.
    for (std::uint32_t d1 = 0; d1 < slots && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < slots && !placed; ++d2) {
        ++generation;
        tried.clear();
        bool fits = true;
        for (const std::size_t m : members) {
          const std::uint32_t s = host::slot_of(hashes[m], {d1, d2}, slots);
          // The stamp check catches two members of the same bucket landing on one slot under the
          // current candidate pair.
          if (index.key_at_slot[s] != kFree || stamp[s] == generation) {
            fits = false;
            break;
          }
          stamp[s] = generation;
          tried.push_back(s);
        }
        if (!fits) continue;
        // `tried[i]` is members[i]'s slot, because `fits` holds only when the loop ran through
        // every member.
        for (std::size_t i = 0; i < members.size(); ++i) index.key_at_slot[tried[i]] = members[i];
        index.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return index;
}

}  // namespace

std::optional<ChdIndex> build_chd(std::span<const std::string> keys, int max_attempts) {
  // The seed is fixed and splitmix64 advances it, so each attempt uses the next key of the same
  // sequence.
  std::uint64_t seed = 0x4f727175656c4344ULL;
  for (int attempt = 0; attempt < max_attempts; ++attempt) {
    if (auto index = try_key(keys, splitmix64(seed))) return index;
  }
  return std::nullopt;
}

}  // namespace embed
