// A value behind a mutex with a poison flag: a holder that leaves its critical section by an
// exception marks the value as poisoned, and every later taker is refused, because the value may
// have been left half-changed.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <typename T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Lock& operator=(Lock&&) = delete;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    ~Lock() {
      // More exceptions in flight than when the lock was taken: this holder is being unwound.
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_ = true;
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    Lock(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the mutex; nothing when an earlier holder failed inside (see kPoisonedLockText).
  std::optional<Lock> lock() {
    std::unique_lock<std::mutex> held(mutex_);
    if (poisoned_) return std::nullopt;
    return Lock(this, std::move(held));
  }

  bool poisoned() const {
    std::lock_guard<std::mutex> held(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};
