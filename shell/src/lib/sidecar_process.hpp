// The sidecar process, held through a pidfd: once the child has been reaped, the handle can never
// signal whatever process later gets the old pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "sidecar_fd.hpp"

class SidecarChild {
 public:
  // Starts `program` with no arguments, the host's environment and working folder, and the given
  // descriptors as its fds 0, 1 and 2; it inherits no other descriptor and gets default signal
  // dispositions. Nothing and `error` set to the failure's text when it cannot be started.
  static std::optional<SidecarChild> spawn(const std::string& program, int stdin_fd, int stdout_fd,
                                           int stderr_fd, std::string& error);

  SidecarChild(SidecarChild&&) noexcept = default;
  SidecarChild& operator=(SidecarChild&&) noexcept = default;
  // Releases the handle; the process is left running.
  ~SidecarChild() = default;

  enum class Status { running, exited, unknown };
  // Never waits. Reaps the child when it has ended and remembers that it has.
  Status poll_status();
  // Sends SIGKILL unless the child has already been reaped; the outcome is not reported.
  void kill();
  enum class Wait { reaped, timed_out, failed };
  // Waits up to `limit` for the child to end and reaps it.
  Wait wait_for(std::chrono::milliseconds limit);
  // Gives an unreaped child to a thread of its own that waits for it without limit and reaps
  // it, so that no zombie stays behind for the rest of the run.
  static void reap_in_background(SidecarChild child);

  pid_t pid() const { return pid_; }
  // The exit status as waitid reported it (si_code, si_status), once reaped.
  std::optional<std::pair<int, int>> exit_info() const { return exit_info_; }

 private:
  SidecarChild(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  bool reap(bool block);

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  std::optional<std::pair<int, int>> exit_info_;
};

// A write into a pipe whose reader is gone must fail with EPIPE rather than end the program.
void ignore_sigpipe();
