// The file-system plugin: the page's file commands, each acting only inside the "fs" global scope
// of the capability. Every path is made absolute, its links are resolved component by component
// (dangling ones too) and only then tested against the scope; the command then works on the
// resolved path, so "..", links and odd spellings cannot reach outside.
//
// Nothing of a call runs on the main thread but taking its place in the order (FileCalls): a
// path's resolution, the scope test, every open and every read or write run on the plugin's own
// threads. Files are opened without blocking and used only when they are regular files (or
// folders, where a command takes one), so a FIFO or a device never holds a call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fs_calls.hpp"
#include "fs_scope.hpp"
#include "host/access.hpp"
#include "host/app.hpp"
#include "host/os_error.hpp"
#include "host/page_scripts.hpp"
#include "host/plugins.hpp"
#include "host/unique_fd.hpp"
#include "host/utf8.hpp"

namespace host::plugins {
namespace {

namespace stdfs = std::filesystem;

// Line readers one page may hold open at once: each holds a file handle until its last line,
// and the program's handles are shared with the keyring, downloads and the updater.
constexpr std::size_t kMaxReadersPerPage = 64;

// Lines of one open file, read in blocks; the page pulls them one at a time.
class LineReader {
 public:
  LineReader(UniqueFd fd, stdfs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  // The next line without its line end, or nothing at the end of the file.
  std::optional<std::string> next() {
    for (;;) {
      if (auto newline = buffer_.find('\n', scanned_); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      scanned_ = buffer_.size();
      if (ended_) {
        if (buffer_.empty()) return std::nullopt;
        std::string line = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      char block[65536];
      ssize_t n = ::read(fd_.get(), block, sizeof block);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail_os("cannot read", path_, errno);
      }
      if (n == 0) ended_ = true;
      buffer_.append(block, static_cast<size_t>(n));
    }
  }

 private:
  UniqueFd fd_;
  stdfs::path path_;
  std::string buffer_;
  size_t scanned_ = 0;
  bool ended_ = false;
};

// `path` opened for reading when it is a regular file. The open does not wait (a FIFO with no
// writer would hold it until one came), and anything but a regular file is refused before a
// byte is read.
UniqueFd open_regular_file(const stdfs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  // A socket, or a device without its driver, refuses to be opened at all.
  if (!fd && errno == ENXIO) throw FsError{"cannot read " + path.string() + ": not a regular file"};
  if (!fd) fail_os("cannot open", path, errno);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) fail_os("cannot read", path, errno);
  if (S_ISDIR(st.st_mode)) fail_os("cannot read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) throw FsError{"cannot read " + path.string() + ": not a regular file"};
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) fail_os("cannot read", path, errno);
  return fd;
}

std::string read_all(const stdfs::path& path, std::uint64_t offset,
                     std::optional<std::uint64_t> length) {
  UniqueFd fd = open_regular_file(path);
  std::string out;
  char buffer[65536];
  std::uint64_t position = offset;
  while (!length || out.size() < *length) {
    size_t want = sizeof buffer;
    if (length) want = static_cast<size_t>(std::min<std::uint64_t>(want, *length - out.size()));
    ssize_t n = pread(fd.get(), buffer, want, static_cast<off_t>(position));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_os("cannot read", path, errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    position += static_cast<std::uint64_t>(n);
  }
  return out;
}

Json bytes_json(const std::string& data) {
  Json out = Json::array();
  for (unsigned char c : data) out.push_back(static_cast<int>(c));
  return out;
}

std::optional<std::uint64_t> non_negative(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// A switch given beside the path or inside `options`; anything but true and false counts as off.
bool flag(const Call& call, const char* name) {
  const Json& args = call.args();
  if (args.contains(name) && args.at(name).is_boolean()) return args.at(name).get<bool>();
  if (args.contains("options") && args.at("options").is_object()) {
    const Json& options = args.at("options");
    if (options.contains(name) && options.at(name).is_boolean()) return options.at(name).get<bool>();
  }
  return false;
}

std::optional<std::string> byte_values_problem(const Json& bytes) {
  if (bytes.is_array() && std::all_of(bytes.begin(), bytes.end(), [](const Json& b) {
        auto value = non_negative(b);
        return value && *value <= 255;
      }))
    return std::nullopt;
  return "expected an array of byte values 0 to 255";
}

// The longest path text a call may name: what the kernel takes in one path (PATH_MAX, with
// its NUL). Resolution costs what the path is long, and nothing longer could be opened anyway.
constexpr std::size_t kMaxPathBytes = PATH_MAX - 1;

// The scope, the open line readers and the command bodies, shared with the calls' threads,
// which may still be in a call when the plugin goes.
class FsCommands {
 public:
  explicit FsCommands(FsScope scope) : scope_(std::move(scope)) {}

  using Body = Json (FsCommands::*)(const Call&, FileCalls::Turn&);

  // Runs `body` and answers the call with its value or its failure's text.
  static void answer(const Call& call, const std::function<Json()>& body) {
    const Reply& reply = call.reply();
    try {
      reply.resolve(body());
    } catch (const FsError& e) {
      reply.reject(Json(e.text));
    } catch (const stdfs::filesystem_error& e) {
      reply.reject(Json(os_error_text(e.code().value())));
    } catch (const ArgumentError& e) {
      reply.reject(Json(argument_error_text(call.key(), e)));
    } catch (const std::exception& e) {
      reply.reject(Json(std::string(e.what())));
    }
  }

  // Main thread: a place for a line reader of the page `webview`, which the call then opens;
  // refused once the page holds as many as it may.
  std::uint64_t reserve_reader(const std::string& webview) {
    std::lock_guard lock(readers_mutex_);
    auto held = std::count_if(readers_.begin(), readers_.end(),
                              [&](const auto& entry) { return entry.second.webview == webview; });
    if (static_cast<std::size_t>(held) >= kMaxReadersPerPage) {
      throw FsError{"cannot open a line reader: this page already has " + std::to_string(kMaxReadersPerPage) +
                    " open; read them to the end first"};
    }
    std::uint64_t id = next_reader_++;
    readers_[id] = OpenReader{webview, nullptr, {}};
    return id;
  }

  // Main thread: a replaced document can no longer name its readers, so their files are closed.
  void page_replaced(const std::string& webview) {
    std::vector<std::shared_ptr<LineReader>> closing;  // closed outside the lock
    std::lock_guard lock(readers_mutex_);
    for (auto it = readers_.begin(); it != readers_.end();) {
      if (it->second.webview == webview) {
        closing.push_back(std::move(it->second.reader));
        it = readers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void release(std::uint64_t id) {
    std::lock_guard lock(readers_mutex_);
    readers_.erase(id);
  }

  // The absolute path the page named, refused unless it lands inside the scope; then its turn.
  stdfs::path scoped(const Call& call, FileCalls::Turn& turn, bool keep_last_link = false) const {
    std::string text = call.text("path");
    if (text.empty()) throw FsError{"path must not be empty"};
    if (text.find('\0') != std::string::npos) throw FsError{"path must not contain NUL characters"};
    if (text.size() > kMaxPathBytes) {
      throw FsError{"path must not be longer than " + std::to_string(kMaxPathBytes) + " bytes"};
    }
    stdfs::path path(text);
    if (!path.is_absolute()) throw FsError{"path must be absolute: " + text};
    stdfs::path resolved;
    std::string last = path.filename().string();
    if (keep_last_link && !last.empty() && last != "." && last != "..") {
      // The entry itself, not what a link there points to. The parent is resolved as written:
      // folding ".." first would change what a path through a link means.
      resolved = resolve_links(path.parent_path()) / last;
    } else {
      resolved = resolve_links(path);
    }
    if (!scope_.allows(resolved)) {
      throw FsError{"forbidden path: " + text + " is outside the file-system scope"};
    }
    wait(turn, {resolved.string()});
    return resolved;
  }

  Json exists(const Call& call, FileCalls::Turn& turn) {
    stdfs::path path = scoped(call, turn);
    struct stat st {};
    return Json(lstat(path.c_str(), &st) == 0);
  }

  Json mkdir(const Call& call, FileCalls::Turn& turn) {
    stdfs::path path = scoped(call, turn);
    if (flag(call, "recursive")) {
      std::error_code error;
      stdfs::create_directories(path, error);
      if (error) fail_os("cannot create", path, error.value());
    } else if (::mkdir(path.c_str(), 0777) != 0) {
      fail_os("cannot create", path, errno);
    }
    return Json();
  }

  Json read(const Call& call, FileCalls::Turn& turn) {
    stdfs::path path = scoped(call, turn);
    return bytes_json(read_all(path, call.optional_unsigned("offset").value_or(0), call.optional_unsigned("length")));
  }

  Json read_dir(const Call& call, FileCalls::Turn& turn) {
    stdfs::path path = scoped(call, turn);
    std::error_code error;
    stdfs::directory_iterator it(path, error);
    if (error) fail_os("cannot list", path, error.value());
    std::vector<Json> entries;
    for (const auto& entry : it) {
      auto status = entry.symlink_status(error);
      if (error) continue;  // vanished while listing
      entries.push_back(Json{{"name", entry.path().filename().string()},
                             {"isDirectory", stdfs::is_directory(status)},
                             {"isFile", stdfs::is_regular_file(status)},
                             {"isSymlink", stdfs::is_symlink(status)}});
    }
    std::sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
      return a["name"].get<std::string>() < b["name"].get<std::string>();
    });
    return Json(entries);
  }

  Json read_file(const Call& call, FileCalls::Turn& turn) {
    return bytes_json(read_all(scoped(call, turn), 0, std::nullopt));
  }

  Json read_text_file(const Call& call, FileCalls::Turn& turn) {
    stdfs::path path = scoped(call, turn);
    std::string text = read_all(path, 0, std::nullopt);
    if (!is_valid_utf8(text)) throw FsError{path.string() + " is not valid UTF-8 text"};
    return Json(text);
  }

  // Opens the file for the reader `id` reserved on the main thread; a page replaced meanwhile
  // took the reservation with it, and the file is closed again.
  Json open_reader(std::uint64_t id, const Call& call, FileCalls::Turn& turn) {
    stdfs::path path;
    UniqueFd fd;
    try {
      path = scoped(call, turn);
      fd = open_regular_file(path);
    } catch (...) {
      release(id);
      throw;
    }
    auto reader = std::make_shared<LineReader>(std::move(fd), path);
    std::lock_guard lock(readers_mutex_);
    auto it = readers_.find(id);
    if (it == readers_.end()) throw FsError{"the page that opened the line reader is gone"};
    it->second.reader = std::move(reader);
    it->second.path = path.string();
    return Json(id);
  }

  // The next line as {"line", "done": false}; null at the end, which also releases the reader.
  Json read_text_file_lines_next(const Call& call, FileCalls::Turn& turn) {
    const std::uint64_t id = call.unsigned_integer("rid");
    std::shared_ptr<LineReader> reader;
    std::string path;
    {
      std::lock_guard lock(readers_mutex_);
      auto it = readers_.find(id);
      if (it == readers_.end() || !it->second.reader) {
        throw FsError{"no open line reader " + std::to_string(id)};
      }
      reader = it->second.reader;
      path = it->second.path;
    }
    // Calls on the reader's file, this reader's next lines among them, run one at a time; the
    // reader is read outside the lock, so a page replaced meanwhile only drops the table's hold.
    wait(turn, {path});
    std::optional<std::string> line;
    try {
      line = reader->next();
    } catch (...) {
      release(id);
      throw;
    }
    if (!line) {
      release(id);
      return Json();
    }
    if (!is_valid_utf8(*line)) {
      release(id);
      throw FsError{"a line of the file is not valid UTF-8 text"};
    }
    return Json{{"line", *line}, {"done", false}};
  }

  Json remove(const Call& call, FileCalls::Turn& turn) {
    stdfs::path path = scoped(call, turn, /*keep_last_link=*/true);
    std::error_code error;
    if (flag(call, "recursive")) {
      if (!stdfs::exists(stdfs::symlink_status(path))) fail_os("cannot remove", path, ENOENT);
      stdfs::remove_all(path, error);
    } else if (!stdfs::remove(path, error) && !error) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (error) fail_os("cannot remove", path, error.value());
    return Json();
  }

  Json write(const Call& call, FileCalls::Turn& turn) {
    std::string data;
    if (auto text = call.optional_text("text")) {
      data = std::move(*text);
    } else if (const Json* bytes = call.value("bytes"); bytes && !bytes->is_null()) {
      for (const auto& b : *bytes) data.push_back(static_cast<char>(b.get<std::uint64_t>()));
    } else {
      throw ArgumentError{"text", "expected a text, or \"bytes\" as an array of byte values"};
    }
    stdfs::path path = scoped(call, turn);
    // Without waiting for a reader (a FIFO without one fails at once), and nothing is written
    // unless the file is a regular one.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (flag(call, "append") ? O_APPEND : O_TRUNC);
    UniqueFd fd(::open(path.c_str(), flags, 0666));
    if (!fd && errno == ENXIO) throw FsError{"cannot write " + path.string() + ": not a regular file"};  // FIFO, socket
    if (!fd) fail_os("cannot write", path, errno);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) fail_os("cannot write", path, errno);
    if (!S_ISREG(st.st_mode)) throw FsError{"cannot write " + path.string() + ": not a regular file"};
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail_os("cannot write", path, errno);
      }
      done += static_cast<size_t>(n);
    }
    return Json();
  }

 private:
  static void wait(FileCalls::Turn& turn, std::vector<std::string> paths) {
    if (!turn.wait_for(std::move(paths))) throw FsError{"the program is ending"};
  }

  FsScope scope_;
  // Open line readers by id, each with the web view of the page that opened it and the file it
  // reads. The main thread reserves and drops them; the calls' threads open and read them.
  struct OpenReader {
    std::string webview;
    std::shared_ptr<LineReader> reader;  // null while the file is being opened
    std::string path;
  };
  std::mutex readers_mutex_;
  std::map<std::uint64_t, OpenReader> readers_;
  std::uint64_t next_reader_ = 1;
};

class FsPlugin final : public Plugin {
 public:
  std::string name() const override { return "fs"; }

  std::optional<std::string> initialize(App& app, const Json& config) override {
    if (!config.is_null() && !config.is_object()) {
      return "the fs configuration must be an object";
    }
    if (const auto& authority = app.context().authority) {
      commands_ = std::make_shared<FsCommands>(FsScope(authority->global_scope("fs"), authority->global_denied_scope("fs")));
    }
    return std::nullopt;
  }

  std::optional<std::string> api_script() const override { return page_script_text("plugins/20-fs.js"); }

  void page_replaced(const std::string& webview) override { commands_->page_replaced(webview); }

  std::vector<Command> commands() override {
    // Failures of the file system answer as their text. The row's body only takes the call's
    // place in the order, on the main thread where the calls arrive; the work runs on the
    // plugin's threads (FileCalls), so a slow file holds neither the window nor other calls.
    auto row = [this](std::string name, std::vector<Arg> args, FsCommands::Body body) {
      return Command{std::move(name), std::move(args), RunsOn::main, [this, body](App&, const Call& call) -> Result {
                       calls_.post([commands = commands_, body, call](FileCalls::Turn& turn) {
                         FsCommands::answer(call, [&] { return (commands.get()->*body)(call, turn); });
                       });
                       return Result::later();
                     }};
    };
    const Arg path = required("path", ArgKind::text);
    return {
        row("exists", {path}, &FsCommands::exists),
        row("mkdir", {path}, &FsCommands::mkdir),
        row("read",
            {path, optional("offset", ArgKind::unsigned_integer), optional("length", ArgKind::unsigned_integer)},
            &FsCommands::read),
        row("read_dir", {path}, &FsCommands::read_dir),
        row("read_file", {path}, &FsCommands::read_file),
        row("read_text_file", {path}, &FsCommands::read_text_file),
        // The reader's place is taken on the main thread, where the page's identity is certain.
        Command{"read_text_file_lines", {path}, RunsOn::main,
                [this](App&, const Call& call) -> Result {
                  std::uint64_t id = 0;
                  try {
                    id = commands_->reserve_reader(call.origin().webview_label);
                  } catch (const FsError& e) {
                    return fail(e.text);
                  }
                  calls_.post([commands = commands_, id, call](FileCalls::Turn& turn) {
                    FsCommands::answer(call, [&] { return commands->open_reader(id, call, turn); });
                  });
                  return Result::later();
                }},
        row("read_text_file_lines_next", {required("rid", ArgKind::unsigned_integer)},
            &FsCommands::read_text_file_lines_next),
        row("remove", {path}, &FsCommands::remove),
        row("write", {path, optional("text", ArgKind::text), optional("bytes", ArgKind::value, byte_values_problem)},
            &FsCommands::write),
    };
  }

 private:
  std::shared_ptr<FsCommands> commands_ = std::make_shared<FsCommands>(FsScope());
  FileCalls calls_;
};

}  // namespace

PluginPtr fs() { return std::make_unique<FsPlugin>(); }

}  // namespace host::plugins
