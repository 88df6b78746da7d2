// Shared pieces of the sidecar tests: the demonstration engine as a real child process, and an application
// with the program's sidecar parts on the test host.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_context.hpp"
#include "commands.hpp"
#include "host/testing.hpp"
#include "sidecar_launch.hpp"
#include "sidecar_reader.hpp"
#include "sidecar_state.hpp"
#include "test_support.hpp"

namespace sidecar_test {

namespace fs = std::filesystem;

inline fs::path engine_path() { return ORQUEL_DEMO_ENGINE; }

using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

// Puts the demonstration engine into `folder` under the sidecar's name (as a link, which the search
// follows).
inline fs::path install_engine(const fs::path& folder) {
  fs::path target = folder / sidecar_file_name();
  fs::create_symlink(engine_path(), target);
  return target;
}

// Polls `done` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// How long a test waits for the answer to a command call.
inline constexpr std::chrono::seconds kAnswerLimit{30};

// The program's sidecar parts on the display-free test host.
class SidecarApp {
 public:
  SidecarApp() : test_app_(make_builder()) {
    if (test_app_.build_error()) throw std::runtime_error(*test_app_.build_error());
  }

  host::App app() const { return test_app_.app(); }
  SidecarState& state() const { return test_app_.app().state<SidecarState>(); }
  host::testing::TestApp& test_app() { return test_app_; }

  // Starts the engine found in `folders`; the launch's failure text.
  std::optional<std::string> launch(const std::vector<fs::path>& folders) {
    return launch_sidecar(test_app_.app(), state(), folders);
  }

  // Calls `name` as the page does and waits for its answer. An answer may come after the call's
  // own run of the main loop: from the sidecar's input writer, or behind a page delivery that
  // the reader's thread had already asked for.
  host::testing::Answer invoke(const std::string& name, host::Json args = host::Json::object()) {
    return answer(test_app_.send(name, std::move(args)), name);
  }
  // The answer to call `id` (of command `name`), once it has come.
  host::testing::Answer answer(std::uint64_t id, const std::string& name) {
    if (!eventually([&] { return answered(id); }, kAnswerLimit)) {
      throw std::runtime_error("no answer to " + name + " within " + std::to_string(kAnswerLimit.count()) +
                               " seconds");
    }
    return test_app_.answers(id).front();
  }
  // Runs the main loop's jobs and tells whether call `id` has its answer yet.
  bool answered(std::uint64_t id) {
    test_app_.run_jobs();
    return !test_app_.answers(id).empty();
  }

  // Payloads of the "sidecar-event" events drained so far.
  std::vector<std::string> sidecar_events() {
    test_app_.run_jobs();
    std::vector<std::string> payloads;
    for (const auto& event : test_app_.events()) {
      if (event.name == "sidecar-event") payloads.push_back(event.payload);
    }
    return payloads;
  }

  // Waits for the exit notice and answers every sidecar event up to it.
  std::vector<std::string> events_until_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::vector<std::string> payloads;
    eventually(
        [&] {
          payloads = sidecar_events();
          return !payloads.empty() && payloads.back() == kSidecarExitNotice;
        },
        limit);
    return payloads;
  }

 private:
  static host::Builder make_builder() {
    host::Builder builder;
    builder.manage<SidecarState>();
    builder.setup(start_sidecar);
    builder.commands(program_commands());
    builder.program_window(kMainWindowLabel);
    return builder;
  }

  host::testing::TestApp test_app_;
};

inline std::string exit_notice() { return std::string(kSidecarExitNotice); }

// Leaves the state's lock poisoned, the way a failing holder would.
inline void poison(SidecarState& state) {
  try {
    auto held = state.lock();
    throw std::runtime_error("failure inside");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace sidecar_test
