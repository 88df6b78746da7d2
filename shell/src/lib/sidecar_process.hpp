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
  // dispositions, in a process group of its own. Nothing and `error` set to the failure's text
  // when it cannot be started.
  static std::optional<SidecarChild> spawn(const std::string& program, int stdin_fd, int stdout_fd,
                                           int stderr_fd, std::string& error);

  SidecarChild(SidecarChild&&) noexcept = default;
  SidecarChild& operator=(SidecarChild&&) noexcept = default;
  // Releases the handle; the process is left running.
  ~SidecarChild() = default;

  enum class Status { running, exited, unknown };
  // Never waits, and leaves an ended child unreaped (so its group's number stays its own) but
  // remembers that it has ended.
  Status poll_status();
  // Sends SIGKILL to the child and to every process of its group, unless the child has already
  // been reaped; the outcome is not reported.
  void kill();
  enum class Wait { reaped, timed_out, failed };
  // Waits up to `limit` for the child to end and reaps it.
  Wait wait_for(std::chrono::milliseconds limit);
  // Gives an unreaped child to a thread of its own that waits for it without limit and reaps
  // it, so that no zombie stays behind for the rest of the run.
  static void reap_in_background(SidecarChild child);

  // A descriptor that turns readable once the child has ended (a copy of its pidfd); empty when
  // none can be made.
  UniqueFd end_watch() const;

  pid_t pid() const { return pid_; }

 private:
  SidecarChild(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  bool reap(bool block);
  // Whether the child has ended but is not yet reaped; nothing once it is reaped (by anyone).
  std::optional<bool> ended_unreaped();

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  bool exited_ = false;
  bool reaped_ = false;
};

// A write into a pipe whose reader is gone must fail with EPIPE rather than end the program.
void ignore_sigpipe();
