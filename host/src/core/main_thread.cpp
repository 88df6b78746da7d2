/*
 * Aborts after naming the caller on stderr when called off the thread that built the MainThread;
 * otherwise makes the proof.
 */
#include "core/main_thread.hpp"

#include <cstdio>
#include <cstdlib>

namespace host {

OnMainThread MainThread::check(const char* function) const {
  if (!current()) {
    std::fprintf(stderr, "[host] %s must be called on the main thread\n", function);
    std::abort();
  }
  return OnMainThread();
}

}  // namespace host
