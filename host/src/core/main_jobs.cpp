/*
 * Jobs from any thread queue under the mutex, and only the first job since the last run wakes the
 * loop; run swaps the queue out and runs it unlocked, so any job a job dispatches waits for the
 * next run.
 */
#include "core/main_jobs.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace host {

void MainJobs::dispatch(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    wake = !std::exchange(wake_pending_, true);
  }
  if (wake && loop_) loop_->wake();
}

std::size_t MainJobs::run(OnMainThread) {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(mutex_);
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
