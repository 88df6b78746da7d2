// The host's worker threads.
#include "core/workers.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace host {
namespace {

void run_job(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[host] a worker job failed: %s\n", e.what());
  }
}

}  // namespace

// Shared with the threads, so one left to end by itself never reaches freed memory.
struct Workers::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::map<std::string, std::deque<std::function<void()>>> queues;  // waiting, per queue
  std::vector<std::thread> threads;
  std::size_t busy = 0;
  bool stopping = false;
  std::shared_ptr<std::atomic<bool>> ending = std::make_shared<std::atomic<bool>>(false);

  static void run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
      if (state->jobs.empty()) return;
      std::function<void()> job = std::move(state->jobs.front());
      state->jobs.pop_front();
      ++state->busy;
      lock.unlock();
      run_job(job);
      job = nullptr;  // what the job held goes before the thread takes more
      lock.lock();
      --state->busy;
    }
  }

  void drain(const std::string& queue) {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex);
        auto it = queues.find(queue);
        if (it->second.empty()) {
          queues.erase(it);
          return;
        }
        job = std::move(it->second.front());
        it->second.pop_front();
      }
      // A job that fails must not strand the jobs queued behind it.
      run_job(job);
    }
  }
};

Workers::Workers() : state_(std::make_shared<State>()) {}

Workers::~Workers() { stop(); }

std::shared_ptr<const std::atomic<bool>> Workers::ending() const { return state_->ending; }

void Workers::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->jobs.push_back(std::move(job));
    // A thread more whenever the waiting jobs outnumber the threads free to take them.
    if (state_->jobs.size() + state_->busy > state_->threads.size()) {
      state_->threads.emplace_back([state = state_] { State::run(state); });
    }
  }
  state_->wake.notify_one();
}

void Workers::post_in_order(const std::string& queue, std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    auto [it, fresh] = state_->queues.try_emplace(queue);
    it->second.push_back(std::move(job));
    // A queue that has jobs waiting already has its drain on the way, which takes this one too.
    if (!fresh) return;
  }
  post([state = state_.get(), queue] { state->drain(queue); });
}

void Workers::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->ending->store(true);
    threads.swap(state_->threads);
  }
  state_->wake.notify_all();
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

}  // namespace host
