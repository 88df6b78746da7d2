// The program's own front-end table, as the build embeds it: every file under src/ and the files
// the build adds, each with its bytes, and one script hash per script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "assets/asset_files.hpp"
#include "frontend_assets.hpp"
#include "host/assets.hpp"

namespace fs = std::filesystem;
using asset_files::expect_round_trip;
using asset_files::tree;

namespace {

// Every file under src/ is in the table under its path, and so are the files the build adds.
TEST(AssetProvider, RealTableRoundTrip) {
  std::map<std::string, fs::path> manifest;
  std::ifstream in(FRONTEND_MANIFEST);
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    manifest[line.substr(0, tab)] = line.substr(tab + 1);
  }
  const auto sources = tree(fs::path(ORQUEL_SOURCE_DIR) / "src");
  for (const auto& [key, file] : sources) {
    ASSERT_TRUE(manifest.contains(key)) << key;
    EXPECT_EQ(fs::canonical(manifest[key]), fs::canonical(file)) << key;
  }
  EXPECT_TRUE(manifest.contains("/js/lib/marked.min.js"));
  EXPECT_TRUE(manifest.contains("/js/lib/purify.min.js"));

  const host::AssetProvider assets(frontend::FRONTEND_ASSETS, frontend::SCRIPT_HASHES,
                                   frontend::PAGE_SCRIPT_HASHES);
  expect_round_trip(assets, manifest);
}

TEST(AssetProvider, RealTableHasOneHashPerScript) {
  std::size_t scripts = 0;
  for (const host::AssetEntry& e : frontend::FRONTEND_ASSETS.entries) {
    scripts += e.path.ends_with(".js") || e.path.ends_with(".mjs");
  }
  EXPECT_GE(scripts, 2u);  // at least the two libraries
  ASSERT_EQ(frontend::SCRIPT_HASHES.size(), scripts);
  for (std::string_view h : frontend::SCRIPT_HASHES) {
    EXPECT_EQ(h.size(), 53u);
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
  }
}

}  // namespace
