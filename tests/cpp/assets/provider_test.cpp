// The provider over generated tables of the fixture tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "asset_files.hpp"
#include "assets_fixture.hpp"
#include "host/asset_index.hpp"
#include "host/assets.hpp"

namespace fs = std::filesystem;
using asset_files::expect_round_trip;
using asset_files::tree;

namespace {

// Builds a provider from the generated fixture table, its script hashes and its per-page hashes.
// Each test that calls it gets a fresh copy.
host::AssetProvider fixture_provider() {
  return {fixture::FRONTEND_ASSETS, fixture::SCRIPT_HASHES, fixture::PAGE_SCRIPT_HASHES};
}

TEST(AssetProvider, FixtureRoundTrip) {
  // expect_round_trip compares the provider against the files that tree finds under
  // ASSETS_FIXTURE_DIR.
  expect_round_trip(fixture_provider(), tree(ASSETS_FIXTURE_DIR));
}

// Checks that entry i sits in slot i. lookup_slot, given the table's own hash key and
// displacements, must map every stored path back to its index.
TEST(AssetProvider, EntriesAreStoredInTheirSlots) {
  const host::AssetTable& t = fixture::FRONTEND_ASSETS;
  const auto n = static_cast<std::uint32_t>(t.entries.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(host::lookup_slot(t.entries[i].path, t.hash_key, t.displacements, n), i)
        << t.entries[i].path;
  }
  // About five keys per displacement pair.
  EXPECT_EQ(t.displacements.size(), (t.entries.size() + 4) / 5);
}

TEST(AssetProvider, KeysNotInTheTableFindNothing) {
  const host::AssetProvider assets = fixture_provider();
  const host::AssetTable& t = fixture::FRONTEND_ASSETS;
  const auto n = static_cast<std::uint32_t>(t.entries.size());
  // These keys sit one edit away from real paths: an empty key, a missing leading slash, a
  // trailing slash, a trailing space, other case, and a 12-byte key whose last byte is NUL. The
  // NUL case only tests anything if the length is kept.
  for (const std::string& key : std::vector<std::string>{
           "", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/js", "/js/lf.js ",
           "/missing.png", std::string("/index.html\0", 12)}) {
    // It lands in an occupied slot, and the comparison of the path rejects it.
    EXPECT_LT(host::lookup_slot(key, t.hash_key, t.displacements, n), n) << key;
    // Because every key lands on some slot, only the provider's comparison against the stored path
    // can reject these keys.
    EXPECT_FALSE(assets.get(key).has_value()) << key;
  }
}

TEST(AssetProvider, DamagedStreamCountsAsMissing) {
  const host::AssetTable& t = fixture::FRONTEND_ASSETS;
  // The entries are copied so that the shared fixture table is never changed; only the copy's
  // /about.html stream is replaced.
  std::vector<host::AssetEntry> entries(t.entries.begin(), t.entries.end());
  const auto victim = std::find_if(entries.begin(), entries.end(), [](const host::AssetEntry& e) {
    return e.path == "/about.html";
  });
  ASSERT_NE(victim, entries.end());
  // The intact stream is saved before the loop, because each round overwrites victim->brotli and
  // every damaged variant must start from the original bytes.
  const std::vector<std::uint8_t> good(victim->brotli.begin(), victim->brotli.end());

  std::vector<std::uint8_t> flipped = good;
  // Every byte is altered, so the stream can no longer be decoded.
  for (auto& b : flipped) b ^= 0x5a;
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> trailing = good;
  // A complete stream followed by one extra byte must also count as damaged, not just as a stream
  // with leftovers.
  trailing.push_back(0);
  const std::vector<std::uint8_t> empty;

  for (const std::vector<std::uint8_t>* damaged :
       std::vector<const std::vector<std::uint8_t>*>{&flipped, &truncated, &trailing, &empty}) {
    victim->brotli = *damaged;
    // The hash key and displacements are reused unchanged, so slots still line up. Only the
    // compressed bytes differ from the fixture, and the hash lists are empty.
    const host::AssetProvider assets({t.hash_key, t.displacements, entries}, {}, {});
    EXPECT_FALSE(assets.get("/about.html").has_value()) << damaged->size() << " bytes";
    // The neighbouring entry still decodes, which shows the failure stays confined to the damaged
    // entry.
    EXPECT_TRUE(assets.get("/docs/index.html").has_value());
  }
}

TEST(AssetProvider, EmptyTableFindsNothing) {
  // A default AssetTable has no entries. Lookups must report nothing found, and the entry list
  // stays empty.
  const host::AssetProvider assets(host::AssetTable{}, {}, {});
  EXPECT_FALSE(assets.get("/index.html").has_value());
  EXPECT_TRUE(assets.entries().empty());
}

// Hashes come out in path order. The CR LF file is hashed after CR LF becomes LF, so it matches
// /js/lf.js exactly.
TEST(AssetProvider, ScriptHashesOrderedByPathWithCrLfAsLf) {
  const std::vector<std::string_view> want{
      "'sha256-1/QcY7InVdZWdVJGA1AMcKhJkhGMQmBXrne2yETWmKs='",  // /app.js
      "'sha256-kiWZ5naYS+eWu3nxe9S6pY7JKzsz2r1TEr34KBRzJA8='",  // /js/crlf.js, hashed as LF
      "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",  // /js/empty.js
      "'sha256-kiWZ5naYS+eWu3nxe9S6pY7JKzsz2r1TEr34KBRzJA8='",  // /js/lf.js
      "'sha256-pEuDL3TeaP+Mmvk3gpq9Ipj6ifrsJ8N5LmM5BMJYfiw='",  // /js/module.mjs
  };
  const std::vector<std::string_view> got(fixture::SCRIPT_HASHES.begin(),
                                          fixture::SCRIPT_HASHES.end());
  EXPECT_EQ(got, want);
  // Each hash is 53 characters: two quotes, the 7-character "sha256-" prefix, and 44 base64
  // characters for a 32-byte digest (1 + 7 + 44 + 1).
  for (std::string_view h : got) EXPECT_EQ(h.size(), 53u);
  // The stored bytes keep their CR LF.
  const auto crlf = fixture_provider().get("/js/crlf.js");
  ASSERT_TRUE(crlf);
  // The line-ending change applies only to hashing; the served file still holds its three CR
  // bytes.
  EXPECT_EQ(std::count(crlf->begin(), crlf->end(), '\r'), 3);
}

// For a page with its own entry, page_hashes returns that page's hashes first, then every global
// script hash.
TEST(AssetProvider, PageHashesArePageEntriesThenScriptHashes) {
  const std::string_view page_hashes[] = {"'sha256-page'"};
  const host::PageScriptHashes pages[] = {{"/index.html", page_hashes}};
  const host::AssetProvider assets(fixture::FRONTEND_ASSETS, fixture::SCRIPT_HASHES, pages);

  const auto for_index = assets.page_hashes("/index.html");
  ASSERT_EQ(for_index.size(), fixture::SCRIPT_HASHES.size() + 1);
  EXPECT_EQ(for_index.front(), "'sha256-page'");
  EXPECT_TRUE(std::equal(for_index.begin() + 1, for_index.end(), fixture::SCRIPT_HASHES.begin()));

  // /about.html has no page entry, so it gets the global list alone.
  EXPECT_EQ(assets.page_hashes("/about.html").size(), fixture::SCRIPT_HASHES.size());
  // The fixture generator produced no per-page hashes, which is why this test builds its own pages
  // array.
  EXPECT_TRUE(fixture::PAGE_SCRIPT_HASHES.empty());
}

}  // namespace
