// The demonstration engine, a scriptable sidecar that runs no model. It runs a scenario, one step per line, named by the environment
// variable ORQUEL_ENGINE_SCENARIO (a built-in name, a file, or else the steps themselves), and
// records every input line to the file ORQUEL_ENGINE_RECORD.
//
// Steps ("\n", "\r", "\t", "\\", "\xHH" are decoded in TEXT):
//   print TEXT        TEXT and a line feed on standard output
//   raw TEXT          TEXT alone (no line feed added)
//   repeat N TEXT     TEXT N times, in large writes
//   stderr TEXT       TEXT and a line feed on standard error
//   sleep MS          pause
//   serve             read input lines on a background thread until the input ends
//   read-lines N      read N input lines now (before any serve)
//   wait-input N      wait until N input lines have been read in all (or the input ended)
//   wait-for TEXT     wait until an input line equal to TEXT has been read (or the input ended)
//   wait-eof          wait until the input has ended
//   list-fds          the open descriptors as a JSON array, such as [0,1,2]
//   hang              never read or write again; wait to be killed
//   exit CODE         end now with CODE
// After the last step the engine ends with 0, once the input has ended when it serves.
// Built-in scenarios: "serve" (the default) and "silent" (hang without reading).
//
// Additions such as a request protocol register extra steps and input hooks (see Registration).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class Engine;

// Handles one step; `arg` is the rest of the step's line after the verb and one blank.
using StepHandler = std::function<void(Engine& engine, const std::string& arg)>;
// Sees every input line (without its line feed) after it has been recorded, on the reading thread.
using InputHook = std::function<void(Engine& engine, const std::string& line)>;

void register_step(const std::string& verb, StepHandler handler);
void add_input_hook(InputHook hook);

// Runs `install` during static initialisation, so a file added to the engine can register its
// steps and hooks without the core knowing it.
struct Registration {
  explicit Registration(const std::function<void()>& install) { install(); }
};

// Decodes the escapes listed above.
std::string unescape(std::string_view text);

class Engine {
 public:
  // Whole writes to standard output, never interleaved between threads.
  void write_out(std::string_view bytes);
  void write_line(std::string_view text);

  // Runs the scenario's steps; returns the exit code.
  int run(const std::vector<std::string>& steps);

  // Reading of the input, shared by the steps.
  void start_serving();
  bool read_one_line();  // false at the end of the input
  void wait_for_lines(std::size_t count);
  void wait_for_line(const std::string& text);
  void wait_for_eof();

 private:
  void take_line(const std::string& line);

  std::mutex out_mutex_;
  std::mutex in_mutex_;
  std::condition_variable in_changed_;
  std::size_t lines_read_ = 0;
  std::vector<std::string> lines_seen_;
  bool eof_ = false;
  bool serving_ = false;
  std::string in_pending_;
  int record_fd_ = -1;
};

}  // namespace engine
