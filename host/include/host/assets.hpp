// The embedded front end: the generated asset table (path -> Brotli stream, found through a
// CHD perfect-hash index), the provider that reads it, and the serving of a page request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace host {

struct AssetEntry {
  std::string_view path;                    // "/index.html", "/js/app.js", ...
  std::span<const std::uint8_t> brotli;     // one complete Brotli stream of the file
};

// The tables the build-time generator writes. Entries are stored in the order of their slots.
struct AssetTable {
  std::uint64_t hash_key = 0;
  std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::span<const AssetEntry> entries;
};

struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

class AssetProvider {
 public:
  AssetProvider(const AssetTable& table, std::span<const std::string_view> script_hashes,
                std::span<const PageScriptHashes> page_hashes);

  // The decompressed bytes of `key` ("/index.html"), or nothing when the key is not in the table
  // or its stream does not decompress. Nothing is cached.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Every entry, in table order.
  std::span<const AssetEntry> entries() const { return table_.entries; }
  // The hashes that apply to `page`: its own entries of the per-page map, then every script hash.
  // Kept: the script hashes are part of the asset table's format; no page policy the host
  // builds reads them yet.
  std::vector<std::string_view> page_hashes(std::string_view page) const;

 private:
  AssetTable table_;
  std::span<const std::string_view> script_hashes_;
  std::span<const PageScriptHashes> page_hashes_;
};

struct ServedAsset {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
  std::string path;  // the table key that was served
};

// Serves the path of a request under the host's scheme (for "app://localhost/js/app.js" the path
// is "/js/app.js"), with the fallbacks for pages. Answers the asset or the error text
// "asset not found: <path>".
std::variant<ServedAsset, std::string> serve_asset(const AssetProvider& assets,
                                                   std::string_view request_path);

}  // namespace host
