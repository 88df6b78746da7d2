// Asset tables beside the files they were made from: the files of a tree by table key, and a
// provider that answers each key with its file's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/assets.hpp"

namespace asset_files {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Table key -> file, for every file under `root` plus the extras.
inline std::map<std::string, fs::path> tree(const fs::path& root,
                                            std::map<std::string, fs::path> extra = {}) {
  std::map<std::string, fs::path> files = std::move(extra);
  if (fs::exists(root)) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) {
        files["/" + fs::relative(e.path(), root).generic_string()] = e.path();
      }
    }
  }
  return files;
}

inline void expect_round_trip(const host::AssetProvider& assets,
                              const std::map<std::string, fs::path>& files) {
  ASSERT_EQ(assets.entries().size(), files.size());
  for (const auto& [key, file] : files) {
    const auto got = assets.get(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_EQ(*got, read_bytes(file)) << key;
  }
}

}  // namespace asset_files
