// The sidecar's standard input, written by a thread of its own, so that a sidecar that stops
// reading never holds the window: messages go to the pipe in the order they were handed over,
// one whole message at a time.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "sidecar_fd.hpp"

// How long the sidecar may take no byte of its input before a message waiting for it fails.
inline constexpr std::chrono::milliseconds kSidecarStallLimit{5000};

inline constexpr std::string_view kSidecarNotRunningText = "Sidecar is not running";
inline constexpr std::string_view kSidecarNotReadingText = "Sidecar is not reading its input";

class SidecarInput {
 public:
  // How a message ended: nothing once it is written whole, else the failure's text.
  using Done = std::function<void(std::optional<std::string> failure)>;

  // Takes the write end of the sidecar's input pipe and starts the thread "sidecar-writer".
  // Throws std::system_error when no thread or wake-up descriptor can be made.
  explicit SidecarInput(UniqueFd pipe, std::chrono::milliseconds stall_limit = kSidecarStallLimit);
  // Ends the writer and closes the pipe, so the sidecar's input reaches its end. Messages not
  // yet answered are answered kSidecarNotRunningText. Never waits for the sidecar.
  ~SidecarInput();
  SidecarInput(const SidecarInput&) = delete;
  SidecarInput& operator=(const SidecarInput&) = delete;

  // Queues `message`, the exact bytes for the pipe, and returns at once; `done` is called once,
  // on the writer's thread (or the destructor's).
  //
  // A message fails with kSidecarNotReadingText when the sidecar has taken no byte for the stall
  // limit since the later of its hand-over and the last byte taken. One that fails before its
  // first byte is never written; one that fails part-way is still finished, before any later
  // message, so the sidecar never reads two messages joined. A failed write answers the message
  // with the system's text ("failed to write whole buffer" when the pipe takes no byte), and the
  // rest of it is dropped: the pipe takes nothing more.
  void send(std::string message, Done done);

  // The pipe's write end, for inspection.
  int fd() const { return pipe_.get(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Message {
    std::string bytes;
    std::size_t written = 0;
    Done done;  // empty once answered
    Clock::time_point handed;
  };
  struct Answer {
    Done done;
    std::optional<std::string> failure;
  };

  void run();
  // Writes what the pipe takes of the first message; false when it is full.
  bool write_first(std::deque<Answer>& answers);
  // Waits for room in the pipe, a new message or the end, at most until the first unanswered
  // message's time runs out; then answers every message whose time has run out.
  void wait_for_room(std::deque<Answer>& answers);
  void wake();
  static void deliver(Answer& answer);

  UniqueFd pipe_;
  UniqueFd wake_;  // an eventfd: a new message, or the end
  const std::chrono::milliseconds stall_limit_;
  Clock::time_point last_taken_;  // the writer's own

  std::mutex mutex_;  // guards the two below
  std::deque<Message> queue_;  // the first is the one being written
  bool ending_ = false;

  std::thread writer_;
};
