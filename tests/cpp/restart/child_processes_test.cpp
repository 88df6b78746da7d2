#include "gtk/child_processes.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace {

pid_t spawn_shell(const char* script) {
  pid_t pid = -1;
  const char* argv[] = {"/bin/sh", "-c", script, nullptr};
  EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  return pid;
}

// Waits (up to ten seconds) until child `pid` has ended, without reaping it.
bool ended_unreaped(pid_t pid) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return false;
  pollfd fd{pidfd, POLLIN, 0};
  const bool ended = ::poll(&fd, 1, 10000) == 1;
  ::close(pidfd);
  return ended;
}

bool has_children() { return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD); }

}  // namespace

// Every kind of child a restart can meet: one that ends when asked, one that ignores the request,
// and one that has ended already and was never reaped. None is left, running or unreaped.
TEST(EndChildProcesses, EndsAndReapsEveryChild) {
  ASSERT_FALSE(has_children());
  const pid_t asked = spawn_shell("exec sleep 60");
  const pid_t stubborn = spawn_shell("trap '' TERM; while :; do sleep 1; done");
  const pid_t ended = spawn_shell("exit 3");
  ASSERT_TRUE(ended_unreaped(ended));
  ASSERT_TRUE(has_children());

  host::gtk::end_child_processes(std::chrono::milliseconds(1000));

  EXPECT_FALSE(has_children()) << "children " << asked << ", " << stubborn << ", " << ended;
}
