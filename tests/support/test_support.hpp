// What the C++ tests share: a temporary folder that removes itself, whole-file reads and writes,
// a shell command's output, environment overrides, and a daemon started as a child process whose first line of output the test reads (a port, a
// bus address).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

// A fresh folder `<prefix>-XXXXXX` under the system's temporary folder, removed with all it holds
// when the owner goes, also after a test took its permissions away.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "orquel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// The file's bytes; empty when it cannot be read.
std::string read_file(const fs::path& path);
// Writes `text` as the whole file, replacing what was there; makes its folder when missing.
void write_file(const fs::path& path, std::string_view text);

// Runs `command` through the shell and answers what it wrote to its standard output; `status`,
// when given, gets its wait status.
std::string command_output(const std::string& command, int* status = nullptr);

// Sets (or with nothing, removes) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A child process started from `argv` (looked up on PATH) with its standard output on a pipe;
// the constructor returns once the child printed its first line, or ended without one (the line
// is then empty). The destructor ends the child (SIGTERM) and waits for it.
class Daemon {
 public:
  explicit Daemon(const std::vector<std::string>& argv);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  const std::string& first_line() const { return first_line_; }
  pid_t pid() const { return pid_; }
  void stop();

 private:
  pid_t pid_ = -1;
  std::string first_line_;
};

}  // namespace test_support
