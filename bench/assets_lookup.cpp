// Asset table figures: the cost of finding a key (hash + compare) and of each get(), which
// decompresses the file in full every time, for every file of the real front end.
//   build/bench/assets_lookup [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend_assets.hpp"
#include "host/asset_index.hpp"
#include "host/assets.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Rounds come from the first argument, floored at 1 so that zero, a negative value or text that
  // atoi reads as 0 still gives one round. Without an argument it runs 200 rounds.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const host::AssetProvider assets(frontend::FRONTEND_ASSETS, frontend::SCRIPT_HASHES,
                                   frontend::PAGE_SCRIPT_HASHES);
  const host::AssetTable& table = frontend::FRONTEND_ASSETS;
  const auto count = static_cast<std::uint32_t>(table.entries.size());

  // Lookup alone: every key plus as many keys that are not in the table.
  std::vector<std::string> keys;
  for (const host::AssetEntry& e : table.entries) {
    keys.emplace_back(e.path);
    // Each real path is paired with a key that is not in the table, so half of the lookups should
    // miss and the hit count shows whether each of the real paths was found.
    keys.push_back(std::string(e.path) + ".missing");
  }
  std::uint64_t sink = 0;
  const int lookup_rounds = rounds * 100;
  auto start = Clock::now();
  for (int r = 0; r < lookup_rounds; ++r) {
    for (const std::string& k : keys) {
      const std::uint32_t slot = host::lookup_slot(k, table.hash_key, table.displacements, count);
      // The slot from lookup_slot is only a candidate. It is checked against count and then
      // against the stored path, so a missing key that hashes onto a used slot still counts as a
      // miss. sink / lookup_rounds then gives hits per round, which should equal count.
      sink += slot < count && table.entries[slot].path == k;
    }
  }
  // Nanoseconds per key are the total time divided by every lookup made. For example, 200 rounds
  // give 20,000 lookup rounds, and with 50 entries (100 keys) that is 2,000,000 lookups.
  const double lookup_ns = seconds_since(start) * 1e9 / (double(lookup_rounds) * keys.size());
  std::printf("entries: %u, displacement pairs: %zu, script hashes: %zu\n", count,
              table.displacements.size(), frontend::SCRIPT_HASHES.size());
  std::printf("lookup (hash + compare): %.1f ns per key (%llu hits)\n\n", lookup_ns,
              static_cast<unsigned long long>(sink / lookup_rounds));

  std::printf("%-36s %10s %10s %12s %10s\n", "path", "bytes", "brotli", "us per get", "MB/s");
  std::size_t total_bytes = 0, total_brotli = 0;
  double total_seconds = 0;
  std::vector<const host::AssetEntry*> by_size;
  for (const host::AssetEntry& e : table.entries) by_size.push_back(&e);
  // The entries are ordered by path, so the rows print in path order rather than table order.
  std::sort(by_size.begin(), by_size.end(),
            [](const auto* a, const auto* b) { return a->path < b->path; });
  for (const host::AssetEntry* e : by_size) {
    std::size_t size = 0;
    start = Clock::now();
    // Only the size from the last round is kept; it is the decompressed length. Every round
    // decompresses again.
    for (int r = 0; r < rounds; ++r) size = assets.get(e->path).value().size();
    // This is the time of one get. MB/s below is size / s / 1e6, and the totals row adds one get
    // per file.
    const double s = seconds_since(start) / rounds;
    total_bytes += size;
    total_brotli += e->brotli.size();
    total_seconds += s;
    std::printf("%-36.*s %10zu %10zu %12.1f %10.1f\n", static_cast<int>(e->path.size()),
                e->path.data(), size, e->brotli.size(), s * 1e6, size / s / 1e6);
  }
  std::printf("%-36s %10zu %10zu %12.1f %10.1f\n", "all files, one get each", total_bytes,
              total_brotli, total_seconds * 1e6, total_bytes / total_seconds / 1e6);

  start = Clock::now();
  // The result's index() is added to sink, so each serve_asset call has a use that the optimiser
  // must keep.
  for (int r = 0; r < rounds; ++r) sink += host::serve_asset(assets, "/").index();
  std::printf("\nserve \"/\" (page, UTF-8 check included): %.1f us\n",
              seconds_since(start) / rounds * 1e6);
  return sink == 0xffffffff;  // keeps the loops from being optimised away
}
