#include "sidecar_input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "host/os_error.hpp"

namespace {

[[noreturn]] void throw_os_error(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

// Nothing may escape the writer's thread; a reply that could not be given is answered by the
// host when its last copy goes.
void SidecarInput::deliver(Answer& answer) {
  try {
    answer.done(std::move(answer.failure));
  } catch (...) {
  }
}

SidecarInput::SidecarInput(UniqueFd pipe, std::chrono::milliseconds stall_limit)
    : pipe_(std::move(pipe)), stall_limit_(stall_limit), last_taken_(Clock::now()) {
  // Writes must never block the writer: it has the time limit and the end to watch besides.
  int flags = ::fcntl(pipe_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(pipe_.get(), F_SETFL, flags | O_NONBLOCK) < 0) throw_os_error("fcntl");
  wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) throw_os_error("eventfd");
  writer_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "sidecar-writer");
    run();
  });
}

SidecarInput::~SidecarInput() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake();
  writer_.join();
  for (Message& message : queue_) {
    if (!message.done) continue;
    Answer answer{std::move(message.done), std::string(kSidecarNotRunningText)};
    deliver(answer);
  }
}

void SidecarInput::send(std::string message, Done done) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Message{std::move(message), 0, std::move(done), Clock::now()});
  }
  wake();
}

void SidecarInput::wake() {
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

void SidecarInput::run() {
  std::deque<Answer> answers;
  for (;;) {
    bool idle;
    {
      std::lock_guard lock(mutex_);
      if (ending_) return;
      idle = queue_.empty();
    }
    if (idle || !write_first(answers)) wait_for_room(answers);
    // Answered outside the lock: an answer may take its time on its way to the page.
    for (Answer& answer : answers) deliver(answer);
    answers.clear();
  }
}

bool SidecarInput::write_first(std::deque<Answer>& answers) {
  Message* first;
  {
    std::lock_guard lock(mutex_);
    first = &queue_.front();  // only this thread removes messages, so it stays in place
  }
  auto finish = [&](std::optional<std::string> failure) {
    std::lock_guard lock(mutex_);
    if (first->done) answers.push_back(Answer{std::move(first->done), std::move(failure)});
    queue_.pop_front();
  };
  while (first->written < first->bytes.size()) {
    ssize_t taken = ::write(pipe_.get(), first->bytes.data() + first->written, first->bytes.size() - first->written);
    if (taken > 0) {
      first->written += static_cast<std::size_t>(taken);
      last_taken_ = Clock::now();
      continue;
    }
    if (taken < 0 && errno == EINTR) continue;
    if (taken < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    finish(taken == 0 ? std::string("failed to write whole buffer") : host::os_error_text(errno));
    return true;
  }
  finish(std::nullopt);
  return true;
}

void SidecarInput::wait_for_room(std::deque<Answer>& answers) {
  std::optional<Clock::time_point> deadline;
  bool writing;
  {
    std::lock_guard lock(mutex_);
    writing = !queue_.empty();
    // Messages are handed over in order, so the first unanswered one runs out first.
    auto waiting = std::find_if(queue_.begin(), queue_.end(), [](const Message& m) { return bool(m.done); });
    if (waiting != queue_.end()) deadline = std::max(waiting->handed, last_taken_) + stall_limit_;
  }
  int timeout = -1;
  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }
  pollfd ready[2] = {{wake_.get(), POLLIN, 0}, {pipe_.get(), POLLOUT, 0}};
  int count = ::poll(ready, writing ? 2 : 1, timeout);
  if (count < 0) return;  // interrupted: the caller comes back
  if (ready[0].revents & POLLIN) {
    std::uint64_t wakes;
    (void)!::read(wake_.get(), &wakes, sizeof wakes);
  }
  if (count > 0) return;  // room (or an error the next write reports), a new message, or the end

  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    if (std::max(it->handed, last_taken_) + stall_limit_ > now) break;
    answers.push_back(Answer{std::move(it->done), std::string(kSidecarNotReadingText)});
    it->done = nullptr;
    // Not begun: it is dropped whole. Begun: the rest still goes first, so no later message
    // joins it.
    it = it->written == 0 ? queue_.erase(it) : std::next(it);
  }
}
