// Where the file-system plugin's calls run: off the main thread, each once every earlier call
// whose paths overlap its own has ended, and beside all the others. So a write and a later read
// of one file keep their order, while a slow read holds up only the calls on what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace host::plugins {

class FileCalls {
 public:
  // Calls that run at once; more wait for one of them to end.
  static constexpr std::size_t kMaxThreads = 16;

  // Handed to each call: its place in the order.
  class Turn {
   public:
    // Blocks until every earlier call whose paths overlap `paths` has ended. Paths are absolute
    // and resolved; a folder overlaps everything inside it. Until a call has named its paths it
    // counts as overlapping every path; a call that never names any overlaps nothing once named
    // or ended. Called at most once per call. False when the plugin is going: the call should
    // then leave its files alone.
    bool wait_for(std::vector<std::string> paths);

   private:
    friend class FileCalls;
    struct State;
    Turn(std::shared_ptr<State> state, std::uint64_t ticket) : state_(std::move(state)), ticket_(ticket) {}
    std::shared_ptr<State> state_;
    std::uint64_t ticket_;
  };

  FileCalls();
  // Threads without a call end; a thread in a call ends after it, and nothing waits for it: a
  // read that never returns cannot hold up the end of the program.
  ~FileCalls();
  FileCalls(const FileCalls&) = delete;
  FileCalls& operator=(const FileCalls&) = delete;

  // Takes the call's place in the order now (on the main thread, in the order of the page's
  // calls) and runs `call` on one of the threads.
  void post(std::function<void(Turn&)> call);

 private:
  std::shared_ptr<Turn::State> state_;
};

// True when one of the resolved paths is the other or a folder above it.
bool paths_overlap(const std::string& a, const std::string& b);

}  // namespace host::plugins
