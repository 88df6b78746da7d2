#include "sidecar_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "host/os_error.hpp"

extern char** environ;

namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Owns the spawn attributes and file actions for the length of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

std::optional<SidecarChild> SidecarChild::spawn(const std::string& program, int stdin_fd,
                                                int stdout_fd, int stderr_fd, std::string& error) {
  ignore_sigpipe();
  SpawnSetup setup;
  int failed = posix_spawn_file_actions_adddup2(&setup.actions, stdin_fd, STDIN_FILENO);
  if (failed == 0) failed = posix_spawn_file_actions_adddup2(&setup.actions, stdout_fd, STDOUT_FILENO);
  if (failed == 0) failed = posix_spawn_file_actions_adddup2(&setup.actions, stderr_fd, STDERR_FILENO);
  // Descriptors the host's libraries opened without close-on-exec stay with the host too.
  if (failed == 0) failed = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // The ignored SIGPIPE and any signal mask of the calling thread are the host's, not the child's.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  if (failed == 0) failed = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  if (failed == 0) failed = posix_spawnattr_setsigmask(&setup.attributes, &empty);
  // A group of its own, so that stopping it ends the children that share its output too.
  if (failed == 0) failed = posix_spawnattr_setpgroup(&setup.attributes, 0);
  if (failed == 0) {
    failed = posix_spawnattr_setflags(&setup.attributes,
                                      POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  if (failed != 0) {
    error = host::os_error_text(failed);
    return std::nullopt;
  }

  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  failed = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv, environ);
  if (failed != 0) {
    error = host::os_error_text(failed);
    return std::nullopt;
  }
  // The child is ours and unreaped, so its pid cannot have been reused before this call.
  UniqueFd pidfd(pidfd_open(pid));
  if (!pidfd) {
    error = "cannot open a process handle: " + host::os_error_text(errno);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return SidecarChild(pid, std::move(pidfd));
}

bool SidecarChild::reap(bool block) {
  if (reaped_) return true;
  if (!pidfd_) return false;
  siginfo_t info{};
  for (;;) {
    int done = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                        WEXITED | (block ? 0 : WNOHANG));
    if (done != 0 && errno == EINTR) continue;
    if (done != 0 || info.si_pid == 0) return false;
    exited_ = reaped_ = true;
    return true;
  }
}

std::optional<bool> SidecarChild::ended_unreaped() {
  siginfo_t info{};
  int done;
  do {
    done = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                    WEXITED | WNOHANG | WNOWAIT);
  } while (done != 0 && errno == EINTR);
  if (done != 0) return std::nullopt;
  return info.si_pid != 0;
}

SidecarChild::Status SidecarChild::poll_status() {
  if (exited_) return Status::exited;
  if (!pidfd_) return Status::unknown;
  auto ended = ended_unreaped();
  if (!ended) return Status::unknown;
  exited_ = *ended;
  return exited_ ? Status::exited : Status::running;
}

void SidecarChild::kill() {
  if (reaped_ || !pidfd_) return;
  (void)pidfd_send_signal(pidfd_.get(), SIGKILL);
  // The group is numbered with the child's pid, which no other process or group can take while
  // the child is unreaped; a child that another waiter in this process has reaped is left alone.
  if (ended_unreaped().has_value()) (void)::kill(-pid_, SIGKILL);
}

SidecarChild::Wait SidecarChild::wait_for(std::chrono::milliseconds limit) {
  if (reaped_) return Wait::reaped;
  if (!pidfd_) return Wait::failed;
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + limit;
  for (;;) {
    // A pidfd turns readable when its process has ended.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ended{pidfd_.get(), POLLIN, 0};
    int ready = ::poll(&ended, 1, left.count() > 0 ? static_cast<int>(left.count()) + 1 : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) return reap(true) ? Wait::reaped : Wait::failed;
    return ready == 0 ? Wait::timed_out : Wait::failed;
  }
}

UniqueFd SidecarChild::end_watch() const {
  if (!pidfd_) return UniqueFd();
  return UniqueFd(::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

void SidecarChild::reap_in_background(SidecarChild child) {
  if (child.reaped_ || !child.pidfd_) return;
  try {
    std::thread([child = std::move(child)]() mutable { child.reap(true); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the zombie stays until the program ends.
  }
}
