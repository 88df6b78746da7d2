// The child processes of this process, ended and reaped before a restart replaces the program
// image in place: a child left running, or ended but not reaped, would otherwise stay behind as a
// child of the new image, which knows nothing of it (a zombie once it ends).
#pragma once

#include <chrono>

namespace host::gtk {

// Asks every child to end (SIGTERM), gives them up to `grace` together, then kills (SIGKILL) the
// ones still running and waits up to `grace` again; every child that ended is reaped. A child
// that outlasts both waits is left, with one line on standard error.
void end_child_processes(std::chrono::milliseconds grace);

}  // namespace host::gtk
