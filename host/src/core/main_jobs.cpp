// The main-thread job queue, the one road onto the main thread, and the check that a function
// meant for that thread runs there.
#include "core/app_core.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace host {

void AppCore::require_main_thread(const char* function) const {
  if (on_main_thread()) return;
  std::fprintf(stderr, "[host] %s must be called on the main thread\n", function);
  std::abort();
}

void AppCore::dispatch(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
    wake = !std::exchange(wake_pending_, true);
  }
  if (wake && loop_) loop_->wake();
}

std::size_t AppCore::run_main_jobs() {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(jobs_mutex_);
    jobs.swap(jobs_);
    wake_pending_ = false;
  }
  for (auto& job : jobs) {
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[host] a main-thread job failed: %s\n", e.what());
    }
  }
  return jobs.size();
}

}  // namespace host
