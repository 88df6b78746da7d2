// The main-thread job queue: the one road onto the main thread. Any thread queues a job; the
// main thread runs them, in the order they were queued.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "core/main_thread.hpp"

namespace host {

// What the event loop offers the core. Both calls may come from any thread.
class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Arrange for AppCore::run_main_jobs() to be called on the main thread soon. The core calls it
  // at most once until that call has happened.
  virtual void wake() = 0;
  // End the loop with `code` (called on the main thread).
  virtual void quit(int code) = 0;
};

class MainJobs {
 public:
  explicit MainJobs(std::shared_ptr<EventLoop> loop) : loop_(std::move(loop)) {}
  MainJobs(const MainJobs&) = delete;
  MainJobs& operator=(const MainJobs&) = delete;

  // Queues `job` and wakes the loop if it is not already woken (any thread).
  void dispatch(std::function<void()> job);
  // Runs the jobs queued so far, in order; a job's failure is reported and the others run.
  // Answers how many ran.
  std::size_t run(OnMainThread);

 private:
  const std::shared_ptr<EventLoop> loop_;
  std::mutex mutex_;  // guards the two below
  std::deque<std::function<void()>> jobs_;
  bool wake_pending_ = false;
};

}  // namespace host
