#include "sidecar_reader.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "diagnostics.hpp"
#include "sidecar_line.hpp"

namespace {

constexpr size_t kReadBufferSize = 8192;
// A line buffer that grew past this is given back after its line instead of kept for the next.
constexpr size_t kKeptLineCapacity = 1 << 20;

// Cuts the bytes read into lines and hands each on.
class LineCutter {
 public:
  LineCutter(const SidecarValueSink& emit, const SidecarDropSink& dropped) : emit_(emit), dropped_(dropped) {}

  void take(const char* next, const char* end) {
    while (next < end) {
      auto* lf = static_cast<const char*>(std::memchr(next, '\n', static_cast<size_t>(end - next)));
      if (lf == nullptr) {
        pending_.append(next, end);
        return;
      }
      if (pending_.empty()) {
        line(std::string_view(next, static_cast<size_t>(lf - next)));
      } else {
        pending_.append(next, lf);
        line(pending_);
        if (pending_.capacity() > kKeptLineCapacity) {
          std::string().swap(pending_);
        } else {
          pending_.clear();
        }
      }
      next = lf + 1;
    }
  }

  // The last line, which the end of the stream ended instead of a line feed.
  void finish() {
    if (!pending_.empty()) line(pending_);
  }

 private:
  void line(std::string_view text) {
    if (auto payload = sidecar_line_payload(text)) {
      emit_(std::move(*payload));
    } else if (!(text.empty() || text == "\r") && dropped_) {
      dropped_(text.size());
    }
  }

  const SidecarValueSink& emit_;
  const SidecarDropSink& dropped_;
  std::string pending_;  // the start of a line that the buffer did not yet end
};

// Reads what `fd` holds now, and no more: whatever still writes to it after the sidecar ended
// cannot keep the reader.
void read_what_is_there(int fd, char* buffer, LineCutter& lines) {
  int left = 0;
  if (::ioctl(fd, FIONREAD, &left) != 0) return;
  while (left > 0) {
    ssize_t got = ::read(fd, buffer, std::min(kReadBufferSize, static_cast<size_t>(left)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    lines.take(buffer, buffer + got);
    left -= static_cast<int>(got);
  }
}

}  // namespace

void read_sidecar_output(int fd, const SidecarValueSink& emit, const SidecarDropSink& dropped,
                         int engine_ended) {
  auto buffer = std::make_unique<char[]>(kReadBufferSize);
  LineCutter lines(emit, dropped);
  for (;;) {
    if (engine_ended >= 0) {
      pollfd ready[2] = {{fd, POLLIN, 0}, {engine_ended, POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        engine_ended = -1;  // reads alone still see the output's end
        continue;
      }
      if (ready[1].revents != 0) {
        read_what_is_there(fd, buffer.get(), lines);
        break;
      }
    }
    ssize_t got = ::read(fd, buffer.get(), kReadBufferSize);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end and a read error are the same to the reader
    lines.take(buffer.get(), buffer.get() + got);
  }
  lines.finish();
}

void run_sidecar_reader(UniqueFd output, UniqueFd engine_ended, host::App app) {
  const std::string event(kSidecarEvent);
  // An emit that fails must not end the reader, and nothing may escape a detached thread.
  try {
    read_sidecar_output(
        output.get(),
        [&](std::string payload) {
          try {
            app.emit_raw(event, std::move(payload));
          } catch (...) {
          }
        },
        [](std::size_t bytes) {
          // The line itself is not shown: an engine's output can carry keys.
          diagnostic_line("Dropped a line of sidecar output that is not one JSON text (" + std::to_string(bytes) +
                          " bytes)");
        },
        engine_ended.get());
  } catch (...) {
    // Out of memory for a line: the output can no longer be read, which ends it like a read error.
  }
  output.reset();
  engine_ended.reset();
  try {
    app.emit_raw(event, std::string(kSidecarExitNotice));
  } catch (...) {
  }
}
