/*
 * Exercises two download helpers. safe_file_name turns a suggested name into one path component:
 * folder separators and NUL become underscores; empty, "." and ".." become "download"; long names
 * are cut to 255 bytes on a character boundary with the extension kept. reserve_download_path
 * creates the folder if needed and claims the first free name by creating an empty file there,
 * numbering taken names with " (n)" before the extension. Each reservation test works in its own
 * TempDir.
 */
#include "gtk/downloads.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "test_support.hpp"

namespace fs = std::filesystem;
using host::gtk::reserve_download_path;
using host::gtk::safe_file_name;

using test_support::TempDir;

TEST(SafeFileName, KeepsPlainNamesAndNeutralisesFolderParts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"tamber-demo-1700000000000.txt", "tamber-demo-1700000000000.txt"},
      {"tamber-Ünïcødé proj-1.txt", "tamber-Ünïcødé proj-1.txt"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"/abs/path.txt", "_abs_path.txt"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {std::string("a\0b.txt", 7), "a_b.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
}

TEST(SafeFileName, CutsLongNamesOnCharacterBoundaryKeepingExtension) {
  std::string stem;
  for (int i = 0; i < 200; ++i) stem += "é";  // 400 bytes
  const std::string name = safe_file_name(stem + ".txt");
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(name.ends_with("é.txt")) << name;  // no half character before the extension
  // 255 bytes minus ".txt" leaves 251 for the stem; an odd count would split an é, so 250 bytes
  // (125 characters) stay, 254 in all.
  EXPECT_EQ(name.size(), 4u + 2u * 125u);
}

TEST(ReserveDownloadPath, CreatesFolderAndNumbersTakenNames) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "Downloads";

  // dir does not exist yet, so this call also creates it.
  const auto first = reserve_download_path(dir, "tamber-p-1.txt");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, dir / "tamber-p-1.txt");
  EXPECT_TRUE(fs::is_regular_file(*first));
  EXPECT_EQ(fs::file_size(*first), 0u);

  // Each call sees the files made by the ones before it, so the number rises.
  EXPECT_EQ(reserve_download_path(dir, "tamber-p-1.txt"), dir / "tamber-p-1 (1).txt");
  EXPECT_EQ(reserve_download_path(dir, "tamber-p-1.txt"), dir / "tamber-p-1 (2).txt");
  // A name without an extension and a hidden file's name are numbered at their end.
  EXPECT_EQ(reserve_download_path(dir, "notes"), dir / "notes");
  EXPECT_EQ(reserve_download_path(dir, "notes"), dir / "notes (1)");
  EXPECT_EQ(reserve_download_path(dir, ".profile"), dir / ".profile");
  EXPECT_EQ(reserve_download_path(dir, ".profile"), dir / ".profile (1)");
}

TEST(ReserveDownloadPath, NeverOverwritesOrLeavesTheFolder) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "Downloads";
  fs::create_directories(dir);
  std::ofstream(dir / "kept.txt") << "earlier export\n";

  // Going by the "../../etc/passwd" case above, the name becomes ".._kept.txt", a file inside dir
  // rather than above it.
  const auto path = reserve_download_path(dir, "../kept.txt");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), dir);
  EXPECT_EQ(reserve_download_path(dir, "kept.txt"), dir / "kept (1).txt");
  std::ifstream in(dir / "kept.txt");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "earlier export");
  EXPECT_FALSE(fs::exists(tmp.path() / "kept.txt"));
}

TEST(ReserveDownloadPath, ReportsFolderThatCannotTakeFiles) {
  TempDir tmp;
  std::ofstream(tmp.path() / "plain-file") << "x";
  // A folder below a plain file cannot be created, so the result is empty.
  EXPECT_FALSE(reserve_download_path(tmp.path() / "plain-file" / "Downloads", "x.txt"));
}
