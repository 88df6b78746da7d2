#include "child_processes.hpp"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/unique_fd.hpp"

namespace host::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// The parent of process `pid` as /proc tells it, or -1.
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  int parent = -1;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) return -1;
  return parent;
}

// A pidfd on every child of this process. A child keeps its pid until it is reaped, so the pid
// is checked again once the pidfd is open: a child reaped meanwhile (by a thread's own wait) and
// its pid taken by another process is not ours.
std::vector<UniqueFd> open_children() {
  std::vector<UniqueFd> children;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || parent_of(static_cast<pid_t>(pid)) != self) continue;
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
    if (pidfd && parent_of(static_cast<pid_t>(pid)) == self) children.push_back(std::move(pidfd));
  }
  ::closedir(proc);
  return children;
}

// Reaps the children that have ended and drops them from `children`, waiting up to `limit` for
// all of them to end.
void reap_ended(std::vector<UniqueFd>& children, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!children.empty()) {
    std::vector<pollfd> fds;
    for (const auto& child : children) fds.push_back({child.get(), POLLIN, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const int ready = ::poll(fds.data(), fds.size(), left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    std::vector<UniqueFd> running;
    for (std::size_t i = 0; i < children.size(); ++i) {
      // A pidfd turns readable when its process has ended; a wait that finds it reaped by
      // someone else (ECHILD) is as good.
      if ((fds[i].revents & POLLIN) == 0) {
        running.push_back(std::move(children[i]));
        continue;
      }
      siginfo_t info{};
      while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(children[i].get()), &info, WEXITED) < 0 &&
             errno == EINTR) {
      }
    }
    children = std::move(running);
  }
}

void signal_all(const std::vector<UniqueFd>& children, int signal) {
  for (const auto& child : children) (void)::syscall(SYS_pidfd_send_signal, child.get(), signal, nullptr, 0);
}

}  // namespace

void end_child_processes(std::chrono::milliseconds grace) {
  std::vector<UniqueFd> children = open_children();
  if (children.empty()) return;
  signal_all(children, SIGTERM);
  reap_ended(children, grace);
  if (children.empty()) return;
  signal_all(children, SIGKILL);
  reap_ended(children, grace);
  if (!children.empty()) {
    std::fprintf(stderr, "[host] %zu child process(es) did not end before the restart\n", children.size());
  }
}

}  // namespace host::gtk
