#include "sidecar_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "sidecar_line.hpp"

namespace {

constexpr size_t kReadBufferSize = 8192;
// A line buffer that grew past this is given back after its line instead of kept for the next.
constexpr size_t kKeptLineCapacity = 1 << 20;

void handle_line(std::string_view line, const std::function<void(std::string)>& emit) {
  if (auto payload = sidecar_line_payload(line)) emit(std::move(*payload));
}

}  // namespace

void read_sidecar_output(int fd, const std::function<void(std::string)>& emit) {
  auto buffer = std::make_unique<char[]>(kReadBufferSize);
  std::string pending;  // the start of a line that the buffer did not yet end
  for (;;) {
    ssize_t got = ::read(fd, buffer.get(), kReadBufferSize);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end and a read error are the same to the reader
    const char* next = buffer.get();
    const char* end = next + got;
    while (next < end) {
      auto* lf = static_cast<const char*>(std::memchr(next, '\n', static_cast<size_t>(end - next)));
      if (lf == nullptr) {
        pending.append(next, end);
        break;
      }
      if (pending.empty()) {
        handle_line(std::string_view(next, static_cast<size_t>(lf - next)), emit);
      } else {
        pending.append(next, lf);
        handle_line(pending, emit);
        if (pending.capacity() > kKeptLineCapacity) {
          std::string().swap(pending);
        } else {
          pending.clear();
        }
      }
      next = lf + 1;
    }
  }
  if (!pending.empty()) handle_line(pending, emit);
}

void run_sidecar_reader(UniqueFd output, host::App app) {
  const std::string event(kSidecarEvent);
  // An emit that fails must not end the reader, and nothing may escape a detached thread.
  try {
    read_sidecar_output(output.get(), [&](std::string payload) {
      try {
        app.emit_raw(event, std::move(payload));
      } catch (...) {
      }
    });
  } catch (...) {
    // Out of memory for a line: the output can no longer be read, which ends it like a read error.
  }
  output.reset();
  try {
    app.emit_raw(event, std::string(kSidecarExitNotice));
  } catch (...) {
  }
}
