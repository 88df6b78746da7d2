#include "fs_calls.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace host::plugins {

bool paths_overlap(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  if (!longer.starts_with(shorter)) return false;
  return longer.size() == shorter.size() || shorter.ends_with('/') || longer[shorter.size()] == '/';
}

namespace {

bool any_overlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const auto& x : a) {
    for (const auto& y : b) {
      if (paths_overlap(x, y)) return true;
    }
  }
  return false;
}

}  // namespace

// Shared with the threads, which are never joined: the last of them, or the owner, frees it.
struct FileCalls::Turn::State {
  struct Entry {
    bool named = false;
    std::vector<std::string> paths;
  };

  std::mutex mutex;
  std::condition_variable changed;  // a call named its paths or ended, or closing
  std::condition_variable work;     // a call waits for a thread, or closing
  std::map<std::uint64_t, Entry> calls;  // posted and not ended, by ticket: the order of posting
  std::deque<std::pair<std::uint64_t, std::function<void(Turn&)>>> waiting;  // for a thread
  std::uint64_t next_ticket = 0;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool closing = false;

  static void run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
      ++state->idle;
      state->work.wait(lock, [&] { return state->closing || !state->waiting.empty(); });
      --state->idle;
      if (state->closing) {
        // Calls that never started are dropped: their answers would reach no page.
        for (const auto& [ticket, call] : state->waiting) state->calls.erase(ticket);
        state->waiting.clear();
        --state->threads;
        return;
      }
      auto [ticket, call] = std::move(state->waiting.front());
      state->waiting.pop_front();
      lock.unlock();
      Turn turn(state, ticket);
      try {
        call(turn);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[host] a file call failed: %s\n", e.what());
      }
      call = nullptr;  // what the call held goes before the next one starts
      lock.lock();
      state->calls.erase(ticket);
      state->changed.notify_all();
    }
  }
};

bool FileCalls::Turn::wait_for(std::vector<std::string> paths) {
  std::unique_lock lock(state_->mutex);
  auto self = state_->calls.find(ticket_);
  self->second.paths = std::move(paths);
  self->second.named = true;
  state_->changed.notify_all();
  // Tickets are taken in posting order and threads take calls in that order, so every earlier
  // call is already running: waiting for one never waits for a thread.
  state_->changed.wait(lock, [&] {
    if (state_->closing) return true;
    for (auto it = state_->calls.begin(); it != self; ++it) {
      if (!it->second.named || any_overlap(it->second.paths, self->second.paths)) return false;
    }
    return true;
  });
  return !state_->closing;
}

FileCalls::FileCalls() : state_(std::make_shared<Turn::State>()) {}

FileCalls::~FileCalls() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->work.notify_all();
  state_->changed.notify_all();
}

void FileCalls::post(std::function<void(Turn&)> call) {
  {
    std::lock_guard lock(state_->mutex);
    std::uint64_t ticket = state_->next_ticket++;
    state_->calls.emplace(ticket, Turn::State::Entry{});
    state_->waiting.emplace_back(ticket, std::move(call));
    if (state_->waiting.size() > state_->idle && state_->threads < kMaxThreads) {
      // Without a new thread the call still runs once a busy one is free.
      try {
        std::thread([state = state_] { Turn::State::run(state); }).detach();
        ++state_->threads;
      } catch (const std::system_error&) {
        if (state_->threads == 0) {
          state_->waiting.pop_back();
          state_->calls.erase(ticket);
          throw;
        }
      }
    }
  }
  state_->work.notify_one();
}

}  // namespace host::plugins
