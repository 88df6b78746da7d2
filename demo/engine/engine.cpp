/*
 * Runs the demonstration engine's scenario steps and handles its standard input and output. Steps
 * and input hooks live in function-local statics, so Registration objects in other files can
 * register into them during static initialisation whatever the order of files. run splits each
 * step into a verb and an argument and calls the registered handler. Input is read by
 * read_one_line, either directly by a step or on the thread that serve starts. Each line taken is
 * recorded, shown to the hooks, then counted under in_mutex_, and in_changed_ wakes the wait
 * steps. Output goes through write_out under out_mutex_.
 */
#include "engine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>

namespace engine {

namespace {

std::map<std::string, StepHandler>& steps_table() {
  static std::map<std::string, StepHandler> table;
  return table;
}

std::vector<InputHook>& input_hooks() {
  static std::vector<InputHook> hooks;
  return hooks;
}

// Loops until every byte is written, because write may take only part of it, and retries after
// EINTR. Zero bytes or any other error ends the process with 141, the status a shell reports for
// death by SIGPIPE (128 + 13).
void write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(141);  // the host is gone; behave like SIGPIPE
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The whole argument must be a number: "250" gives 250, while "250ms", an empty string or text
// throw. main catches the exception and exits with 2.
long number_arg(const std::string& arg) {
  size_t used = 0;
  long value = std::stol(arg, &used);
  if (used != arg.size()) throw std::invalid_argument("not a number: " + arg);
  return value;
}

// Registers the built-in steps.
const Registration builtin_steps([] {
  register_step("print", [](Engine& e, const std::string& arg) { e.write_line(unescape(arg)); });
  register_step("raw", [](Engine& e, const std::string& arg) { e.write_out(unescape(arg)); });
  // The argument is "N TEXT". With no TEXT, or TEXT that decodes to nothing, nothing is written.
  register_step("repeat", [](Engine& e, const std::string& arg) {
    size_t blank = arg.find(' ');
    long count = number_arg(arg.substr(0, blank));
    std::string unit = blank == std::string::npos ? std::string() : unescape(arg.substr(blank + 1));
    if (unit.empty()) return;
    std::string chunk;
    // A chunk holds as many whole units as fit in 64 KiB, and at least one. For an 82-byte unit
    // that is 65536 / 82 = 799 units, so 1,000,000 repeats go out in 1,252 writes, the last one
    // holding 451 units.
    const size_t chunk_units = std::max<size_t>(1, (1 << 16) / unit.size());
    for (size_t i = 0; i < chunk_units; ++i) chunk += unit;
    for (long left = count; left > 0;) {
      long now = std::min<long>(left, static_cast<long>(chunk_units));
      // The last write takes only the `now` units still due, cut from the front of the chunk.
      e.write_out(std::string_view(chunk).substr(0, static_cast<size_t>(now) * unit.size()));
      left -= now;
    }
  });
  register_step("stderr", [](Engine&, const std::string& arg) { write_fully(STDERR_FILENO, unescape(arg) + "\n"); });
  register_step("sleep", [](Engine&, const std::string& arg) {
    std::this_thread::sleep_for(std::chrono::milliseconds(number_arg(arg)));
  });
  register_step("serve", [](Engine& e, const std::string&) { e.start_serving(); });
  register_step("read-lines", [](Engine& e, const std::string& arg) {
    // Stops early if the input ends before N lines.
    for (long i = number_arg(arg); i > 0 && e.read_one_line(); --i) {
    }
  });
  register_step("wait-input", [](Engine& e, const std::string& arg) {
    e.wait_for_lines(static_cast<size_t>(number_arg(arg)));
  });
  register_step("wait-for", [](Engine& e, const std::string& arg) { e.wait_for_line(unescape(arg)); });
  register_step("wait-eof", [](Engine& e, const std::string&) { e.wait_for_eof(); });
  register_step("hang", [](Engine&, const std::string&) {
    for (;;) ::pause();
  });
  // Skips "." and ".." and the descriptor that opendir itself holds, which is open only while the
  // list is made. The result is sorted, such as [0,1,2].
  register_step("list-fds", [](Engine& e, const std::string&) {
    DIR* dir = ::opendir("/proc/self/fd");
    std::vector<int> fds;
    while (dir != nullptr) {
      dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      if (entry->d_name[0] == '.') continue;
      int fd = std::atoi(entry->d_name);
      if (fd != ::dirfd(dir)) fds.push_back(fd);
    }
    if (dir != nullptr) ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    std::string list = "[";
    for (int fd : fds) list += (list.size() > 1 ? "," : "") + std::to_string(fd);
    e.write_line(list + "]");
  });
  // _Exit skips destructors and stdio flushing. Output sent through write_out has already been
  // written with write, so none of it is lost.
  register_step("exit", [](Engine&, const std::string& arg) { std::_Exit(static_cast<int>(number_arg(arg))); });
});

}  // namespace

void register_step(const std::string& verb, StepHandler handler) { steps_table()[verb] = std::move(handler); }
void add_input_hook(InputHook hook) { input_hooks().push_back(std::move(hook)); }

// A backslash as the last character stays as it is. Unknown escapes keep the backslash and the
// character. \x needs two hex digits and otherwise stays literal. For example, "a\tb" becomes a, a
// tab, b, and "\x4" stays "\x4".
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    char e = text[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x':
        if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
          out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
          i += 2;
          break;
        }
        [[fallthrough]];
      default: out += '\\'; out += e;
    }
  }
  return out;
}

void Engine::write_out(std::string_view bytes) {
  std::lock_guard<std::mutex> held(out_mutex_);
  write_fully(STDOUT_FILENO, bytes);
}

void Engine::write_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_out(line);
}

// The line is recorded and the hooks run before it is counted. By the time wait-input or wait-for
// wakes on it, the hooks have already seen it.
void Engine::take_line(const std::string& line) {
  if (record_fd_ >= 0) write_fully(record_fd_, line + "\n");
  for (const InputHook& hook : input_hooks()) hook(*this, line);
  std::lock_guard<std::mutex> held(in_mutex_);
  ++lines_read_;
  lines_seen_.push_back(line);
  in_changed_.notify_all();
}

// Reads 4096 bytes at a time and keeps everything after the first line feed in in_pending_. A
// single read that brings several lines serves the next calls without reading again.
bool Engine::read_one_line() {
  char buffer[4096];
  for (;;) {
    size_t lf = in_pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = in_pending_.substr(0, lf);
      in_pending_.erase(0, lf + 1);
      take_line(line);
      return true;
    }
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of input and a read error are both treated as the end.
    if (n <= 0) {
      // A last line without a line feed still counts as a line.
      if (!in_pending_.empty()) {
        std::string line = std::move(in_pending_);
        in_pending_.clear();
        take_line(line);
      }
      std::lock_guard<std::mutex> held(in_mutex_);
      eof_ = true;
      in_changed_.notify_all();
      return false;
    }
    in_pending_.append(buffer, static_cast<size_t>(n));
  }
}

void Engine::start_serving() {
  // A second serve does nothing, so only one thread reads. The detached thread ends at the end of
  // the input, and run then waits for eof_ before returning.
  if (serving_) return;
  serving_ = true;
  std::thread([this] {
    while (read_one_line()) {
    }
  }).detach();
}

// The count covers every line taken so far, including lines taken by read-lines before this wait.
void Engine::wait_for_lines(std::size_t count) {
  std::unique_lock<std::mutex> held(in_mutex_);
  in_changed_.wait(held, [&] { return lines_read_ >= count || eof_; });
}

// lines_seen_ keeps every line read, so the wait also returns at once for a line that arrived
// earlier.
void Engine::wait_for_line(const std::string& text) {
  std::unique_lock<std::mutex> held(in_mutex_);
  in_changed_.wait(held, [&] {
    return eof_ || std::find(lines_seen_.begin(), lines_seen_.end(), text) != lines_seen_.end();
  });
}

void Engine::wait_for_eof() {
  std::unique_lock<std::mutex> held(in_mutex_);
  in_changed_.wait(held, [&] { return eof_; });
}

int Engine::run(const std::vector<std::string>& steps) {
  // The record file is opened before any step runs, in append mode. If it cannot be opened
  // record_fd_ stays -1 and nothing is recorded.
  if (const char* record = std::getenv("ORQUEL_ENGINE_RECORD"); record != nullptr && *record != '\0') {
    record_fd_ = ::open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  for (const std::string& step : steps) {
    size_t blank = step.find(' ');
    std::string verb = step.substr(0, blank);
    std::string arg = blank == std::string::npos ? std::string() : step.substr(blank + 1);
    auto found = steps_table().find(verb);
    // An unknown verb ends the run with 2; the steps before it have already run.
    if (found == steps_table().end()) {
      write_fully(STDERR_FILENO, "demo engine: unknown step \"" + verb + "\"\n");
      return 2;
    }
    found->second(*this, arg);
  }
  if (serving_) wait_for_eof();
  return 0;
}

}  // namespace engine
