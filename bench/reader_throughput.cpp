// Throughput of the sidecar output reader: the demonstration engine writes 1,000,000 small
// notification lines (about 80 bytes, like stream_token) into a pipe; the figure is lines per
// second from the first byte readable to the last value handed on. Beside it, on the same stream
// in the same run: the raw pipe read (cat > /dev/null) and Node.js (readline + JSON.parse per
// line).
//
//   reader_throughput [path-to-demo_engine] [lines]
//
// Build with -DCMAKE_BUILD_TYPE=Release for meaningful figures.
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/testing.hpp"
#include "sidecar_fd.hpp"
#include "sidecar_reader.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kLine = R"({"jsonrpc":"2.0","method":"stream_token","params":{"token":"hello ","turn":"t-17"}})";

std::string engine_path;
long line_count = 1'000'000;

// Starts `argv` with the given fds as 0 and 1 (-1: inherit); exits the bench on failure.
pid_t start(const std::vector<std::string>& argv, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(failed));
    std::exit(1);
  }
  return pid;
}

// The engine writing the stream into a new pipe; answers the pipe's read end.
UniqueFd start_stream(pid_t& engine) {
  std::string scenario = "repeat " + std::to_string(line_count) + " " + kLine + "\\n";
  ::setenv("ORQUEL_ENGINE_SCENARIO", scenario.c_str(), 1);
  auto pipe = make_pipe();
  if (!pipe) std::exit(1);
  engine = start({engine_path}, -1, pipe->write.get());
  return std::move(pipe->read);
}

// What the program's reader watches besides the output: a descriptor that turns readable once the
// engine has ended.
UniqueFd end_watch(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

void wait_readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  while (::poll(&ready, 1, -1) < 0) {
  }
}

void report(const char* what, long lines, double seconds) {
  std::printf("%-44s %9ld lines %8.3f s %12.0f lines/s\n", what, lines, seconds, lines / seconds);
}

double bench_reader(bool through_host) {
  pid_t engine;
  UniqueFd stream = start_stream(engine);
  UniqueFd ended = end_watch(engine);
  long lines = 0;
  size_t bytes = 0;
  wait_readable(stream.get());
  double seconds;
  if (through_host) {
    // As in the program: the reader on its own thread, the main thread draining the host's queue.
    host::testing::TestApp app{host::Builder()};
    host::App handle = app.app();
    std::atomic<bool> done{false};
    auto t0 = Clock::now();
    std::thread reader([&] {
      read_sidecar_output(
          stream.get(),
          [&](std::string payload) {
            ++lines;
            handle.emit_raw("sidecar-event", std::move(payload));
          },
          {}, ended.get());
      done = true;
    });
    while (!done) {
      if (app.run_jobs() == 0) std::this_thread::yield();
    }
    reader.join();
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    app.run_jobs();
  } else {
    auto t0 = Clock::now();
    read_sidecar_output(
        stream.get(),
        [&](std::string payload) {
          ++lines;
          bytes += payload.size();
        },
        {}, ended.get());
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  ::waitpid(engine, nullptr, 0);
  report(through_host ? "reader + emit_raw into the test host" : "reader (run_sidecar_reader's loop)", lines, seconds);
  return lines / seconds;
}

double bench_cat() {
  pid_t engine;
  UniqueFd stream = start_stream(engine);
  UniqueFd null = open_null_device();
  pid_t cat = start({"cat"}, stream.get(), null.get());
  wait_readable(stream.get());
  auto t0 = Clock::now();
  ::waitpid(cat, nullptr, 0);
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  ::waitpid(engine, nullptr, 0);
  report("cat > /dev/null (raw pipe read)", line_count, seconds);
  return line_count / seconds;
}

double bench_node() {
  const std::string script = R"(
const rl = require('readline').createInterface({ input: process.stdin, crlfDelay: Infinity });
let lines = 0, t0 = 0n;
rl.on('line', (line) => {
  if (t0 === 0n) t0 = process.hrtime.bigint();
  if (line.length === 0) return;
  try { JSON.parse(line); lines++; } catch {}
});
rl.on('close', () => {
  process.stdout.write(`${lines} ${Number(process.hrtime.bigint() - t0) / 1e9}\n`);
});
)";
  auto result = make_pipe();
  auto input = make_pipe();
  if (!result || !input) std::exit(1);
  // Node starts first and waits on its input, so its start-up is not counted.
  pid_t node = start({"node", "-e", script}, input->read.get(), result->write.get());
  input->read.reset();
  result->write.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string scenario = "repeat " + std::to_string(line_count) + " " + kLine + "\\n";
  ::setenv("ORQUEL_ENGINE_SCENARIO", scenario.c_str(), 1);
  pid_t engine = start({engine_path}, -1, input->write.get());
  input->write.reset();
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = ::read(result->read.get(), buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::waitpid(node, nullptr, 0);
  ::waitpid(engine, nullptr, 0);
  long lines = 0;
  double seconds = 0;
  if (std::sscanf(answer.c_str(), "%ld %lf", &lines, &seconds) != 2 || seconds <= 0) {
    std::fprintf(stderr, "node gave no figure: %s\n", answer.c_str());
    return 0;
  }
  report("node readline + JSON.parse", lines, seconds);
  return lines / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  engine_path = argc > 1 ? argv[1]
                         : (fs::read_symlink("/proc/self/exe").parent_path() / "../demo/engine/demo_engine").string();
  if (argc > 2) line_count = std::atol(argv[2]);
  if (!fs::exists(engine_path)) {
    std::fprintf(stderr, "no demonstration engine at %s (build target demo_engine)\n", engine_path.c_str());
    return 1;
  }
  std::printf("%ld lines of %zu bytes + LF\n", line_count, kLine.size());
  double cat = bench_cat();
  double reader = bench_reader(false);
  bench_reader(true);
  double node = bench_node();
  std::printf("reader / node: %.2f   reader / cat: %.2f\n", node > 0 ? reader / node : 0.0, reader / cat);
  return 0;
}
