// The main thread, and the proof that code runs there. A part's main-thread members take an
// OnMainThread, which only MainThread::check makes, so a caller cannot reach them without the
// check and the rule stands in their signature rather than in a comment.
#pragma once

#include <thread>

namespace host {

class MainThread;

// Proof that the holder runs on the main thread. Take it by value and keep it no longer than the
// call: a job handed to another thread must not carry one.
class OnMainThread {
 private:
  friend class MainThread;
  OnMainThread() = default;
};

class MainThread {
 public:
  // The constructing thread becomes the main thread.
  MainThread() : id_(std::this_thread::get_id()) {}

  bool current() const { return std::this_thread::get_id() == id_; }
  // The proof, or the end of the program naming `function`: a main-thread structure touched from
  // elsewhere is a race no test would catch, so this holds in every build.
  OnMainThread check(const char* function) const;

 private:
  std::thread::id id_;
};

}  // namespace host
