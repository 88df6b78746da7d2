// The generator as the build runs it (a child process on a manifest), and its CHD search.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "chd.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

namespace {

// status is the exit code, or -1 when the pipe failed or the child did not exit normally.
struct ChildResult {
  int status;
  std::string stderr_text;
};

// Runs `program` with `args`; stdout and stderr are both captured.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args) {
  // A single pipe serves both streams, so stderr_text holds stdout and stderr interleaved.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, "pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDERR_FILENO);
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    // Both ends are closed in the child after dup2. Otherwise the spare write end would keep the
    // pipe open and the parent would never see its end.
    close(pipe_fds[1]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    // If exec fails, _exit leaves the process without running the parent's atexit handlers or
    // flushing its copied buffers. 127 is the usual "command not found" code.
    _exit(127);
  }
  // The parent must close its write end, or read never returns 0 once the child is done.
  close(pipe_fds[1]);
  std::string err;
  char buf[4096];
  // Reading to the end before waitpid keeps the child from blocking on a full pipe.
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) err.append(buf, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

ChildResult run_generator(const std::vector<std::string>& args) {
  return run_child(EMBED_ASSETS_EXE, args);
}

class Generator : public ::testing::Test {
 protected:
  // Writes the manifest of `lines` ("<key>\t<file>") and runs the generator into <out>/table.*.
  ChildResult generate(const std::string& lines, const std::string& out = "out") {
    write_file(dir_ / (out + ".manifest"), lines);
    fs::create_directories(dir_ / out);
    return run_generator({"--manifest", (dir_ / (out + ".manifest")).string(), "--namespace",
                          "t::ns", "--cpp", (dir_ / out / "table.cpp").string(), "--hpp",
                          (dir_ / out / "table.hpp").string()});
  }

  test_support::TempDir temp_{"embed-assets-test"};
  // dir_ is declared after temp_, so temp_ exists by the time dir_ is initialised from it.
  const fs::path dir_ = temp_.path();
};

TEST_F(Generator, SameTreeGivesTheSameBytesWhateverTheManifestOrder) {
  write_file(dir_ / "a.js", "console.log(1);\r\n");
  write_file(dir_ / "b.css", std::string(5000, 'x'));
  write_file(dir_ / "c/index.html", "<p>hi</p>");
  const std::string a = "/a.js\t" + (dir_ / "a.js").string() + "\n";
  const std::string b = "/b.css\t" + (dir_ / "b.css").string() + "\n";
  const std::string c = "/c/index.html\t" + (dir_ / "c/index.html").string() + "\n";

  // The same three files are fed in two orders, and the generated table.cpp must come out byte for
  // byte identical.
  ASSERT_EQ(generate(a + b + c, "one").status, 0);
  ASSERT_EQ(generate(c + a + b, "two").status, 0);
  const std::string one = read_file(dir_ / "one/table.cpp");
  // The source includes its header by bare name, so both files must stay in the same folder.
  EXPECT_NE(one.find("#include \"table.hpp\""), std::string::npos);
  EXPECT_EQ(one, read_file(dir_ / "two/table.cpp"));
  EXPECT_NE(read_file(dir_ / "one/table.hpp").find("namespace t::ns {"), std::string::npos);
}

TEST_F(Generator, MissingFileFailsNamingIt) {
  const fs::path missing = dir_ / "no-such-file.js";
  const ChildResult r = generate("/x.js\t" + missing.string() + "\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.stderr_text.find(missing.string()), std::string::npos) << r.stderr_text;
  // A failed run leaves no table behind.
  EXPECT_FALSE(fs::exists(dir_ / "out/table.cpp"));
}

TEST_F(Generator, UnreadableFileFailsNamingIt) {
  // A folder named like a stylesheet exists but cannot be read as a file, which gives the "cannot
  // read" message.
  const fs::path folder = dir_ / "folder.css";
  fs::create_directories(folder);
  const ChildResult r = generate("/folder.css\t" + folder.string() + "\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.stderr_text.find("cannot read " + folder.string()), std::string::npos)
      << r.stderr_text;
}

TEST_F(Generator, FileWithoutReadPermissionFailsNamingIt) {
  // Mode 0 does not stop root from reading, so the case cannot fail for root.
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const fs::path locked = dir_ / "locked.css";
  write_file(locked, "p{}");
  chmod(locked.c_str(), 0);
  const ChildResult r = generate("/locked.css\t" + locked.string() + "\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.stderr_text.find("cannot read " + locked.string()), std::string::npos)
      << r.stderr_text;
}

TEST_F(Generator, RejectsBadManifestsAndOptions) {
  write_file(dir_ / "f.txt", "f");
  const std::string f = (dir_ / "f.txt").string();
  struct Case {
    std::string manifest;
    std::string message;
  };
  // The cases are a key listed twice, a key without a leading slash, a key ending in a slash, and
  // a space where the tab belongs.
  const std::vector<Case> cases{
      {"/f.txt\t" + f + "\n/f.txt\t" + f + "\n", "two files for table key /f.txt"},
      {"f.txt\t" + f + "\n", "bad table key"},
      {"/dir/\t" + f + "\n", "bad table key"},
      {"/f.txt " + f + "\n", "expected <key>"},
  };
  for (const Case& c : cases) {
    const ChildResult r = generate(c.manifest);
    EXPECT_NE(r.status, 0) << c.manifest;
    EXPECT_NE(r.stderr_text.find(c.message), std::string::npos) << r.stderr_text;
  }
  const ChildResult bad_ns =
      run_generator({"--manifest", f, "--namespace", "1x", "--cpp", "a", "--hpp", "b"});
  EXPECT_NE(bad_ns.status, 0);
  EXPECT_NE(bad_ns.stderr_text.find("bad namespace"), std::string::npos);
}

// A project that embeds root/ with the build's function and generator, built with CMake as
// a developer would: the table follows files that appear (even with an old time stamp),
// change and disappear, and is left alone when nothing changed.
TEST_F(Generator, BuildRegeneratesTheTableWhenTheTreeChanges) {
  // A scratch CMake project imports the built generator as embed_assets and calls
  // orquel_embed_assets for target table on root/.
  write_file(dir_ / "root/index.html", "<p>one</p>");
  write_file(dir_ / "CMakeLists.txt",
       "cmake_minimum_required(VERSION 3.25)\n"
       "project(scratch CXX)\n"
       "set(CMAKE_CXX_STANDARD 20)\n"
       "add_executable(embed_assets IMPORTED)\n"
       "set_target_properties(embed_assets PROPERTIES\n"
       "  IMPORTED_LOCATION \"" EMBED_ASSETS_EXE
       "\")\n"
       "include(\"" ORQUEL_SOURCE_DIR
       "/tools/embed-assets/EmbedAssets.cmake\")\n"
       "orquel_embed_assets(table NAMESPACE scratch ROOT ${CMAKE_SOURCE_DIR}/root)\n");
  const std::string build = (dir_ / "build").string();
  const fs::path generated = dir_ / "build/table/table.cpp";
  // Returns the build output, so callers can look for the "Embedding" message.
  const auto build_table = [&] {
    const ChildResult r = run_child("cmake", {"--build", build, "--target", "table"});
    EXPECT_EQ(r.status, 0) << r.stderr_text;
    return r.stderr_text;
  };
  // Finds a key by the string_view literal the generator writes for it.
  const auto has_key = [&](const std::string& key) {
    return read_file(generated).find("std::string_view(\"" + key + "\"") != std::string::npos;
  };

  const ChildResult configured = run_child("cmake", {"-S", dir_.string(), "-B", build});
  ASSERT_EQ(configured.status, 0) << configured.stderr_text;
  build_table();
  ASSERT_TRUE(has_key("/index.html"));

  write_file(dir_ / "root/css/old.css", "p{}");
  // The new file is given a time stamp a year old, older than the table, and the table must still
  // pick it up.
  fs::last_write_time(dir_ / "root/css/old.css",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  build_table();
  EXPECT_TRUE(has_key("/css/old.css"));

  // A build with nothing changed must not print "Embedding", which shows the table was not
  // regenerated.
  EXPECT_EQ(build_table().find("Embedding"), std::string::npos) << "regenerated with no change";

  const std::string before = read_file(generated);
  write_file(dir_ / "root/index.html", "<p>two, and longer</p>");
  build_table();
  EXPECT_NE(read_file(generated), before);

  // After removal the key must disappear while the remaining key stays.
  fs::remove(dir_ / "root/css/old.css");
  build_table();
  EXPECT_FALSE(has_key("/css/old.css"));
  EXPECT_TRUE(has_key("/index.html"));
}

TEST(Chd, EveryKeyGetsItsOwnSlot) {
  for (const std::size_t n : {1u, 2u, 5u, 6u, 33u, 500u}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/file-" + std::to_string(i) + ".js");
    // Going by the count checked below, there is one displacement per five keys, rounded up: 33
    // keys give 7 and 1 key gives 1.
    const auto index = embed::build_chd(keys, 10);
    ASSERT_TRUE(index) << n;
    ASSERT_EQ(index->key_at_slot.size(), n);
    EXPECT_EQ(index->displacements.size(), (n + 4) / 5);
    // n distinct key indexes across n slots means key_at_slot is a permutation.
    std::set<std::size_t> seen(index->key_at_slot.begin(), index->key_at_slot.end());
    EXPECT_EQ(seen.size(), n);
    for (std::uint32_t slot = 0; slot < n; ++slot) {
      const std::string& key = keys[index->key_at_slot[slot]];
      // Looking up each key with the chosen hash key and displacements must give back exactly the
      // slot it was placed in.
      EXPECT_EQ(host::lookup_slot(key, index->hash_key, index->displacements,
                                  static_cast<std::uint32_t>(n)),
                slot);
    }
  }
}

TEST(Chd, SearchIsBoundedWhenNoKeyCanWork) {
  // Equal keys always share a slot, so no hash key separates them.
  const std::vector<std::string> keys{"/a", "/b", "/a"};
  // The duplicate "/a" can never be separated, so the bounded search returns nothing instead of
  // looping, while an empty key list succeeds.
  EXPECT_FALSE(embed::build_chd(keys, 3).has_value());
  EXPECT_TRUE(embed::build_chd(std::vector<std::string>{}, 1).has_value());
}

}  // namespace
