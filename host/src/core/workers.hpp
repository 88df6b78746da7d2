// The host's worker threads: blocking work of command bodies (network, D-Bus, disk) runs here,
// off the main thread. Threads are made as work arrives and kept while idle; work in a named
// queue runs one job at a time, in the order it was posted. stop() runs to the end what was
// posted and joins every thread, so no job outlives the application that posted it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace host {

class Workers {
 public:
  Workers();
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs `job` on a worker beside any other work. Ignored once stopping.
  void post(std::function<void()> job);
  // Runs `job` on a worker after the jobs posted to `queue` before it, one at a time.
  void post_in_order(const std::string& queue, std::function<void()> job);

  // True from the start of stop(): long jobs should end early.
  std::shared_ptr<const std::atomic<bool>> ending() const;
  // Lets the posted jobs finish, then joins every worker. Called on a worker (a job that held
  // the owner's last reference), it cannot join that thread: the thread ends by itself.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace host
