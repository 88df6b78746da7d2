// The file-system plugin: the page's file commands, each acting only inside the "fs" global scope
// of the capability. Every path is made absolute, its links are resolved component by component
// (dangling ones too) and only then tested against the scope; the command then works on the
// resolved path, so "..", links and odd spellings cannot reach outside.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

std::string read_all(const stdfs::path& path, std::uint64_t offset,
                     std::optional<std::uint64_t> length) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) fail_os("cannot open", path, errno);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) fail_os("cannot read", path, errno);
  if (S_ISDIR(st.st_mode)) fail_os("cannot read", path, EISDIR);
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

class FsPlugin final : public Plugin {
 public:
  std::string name() const override { return "fs"; }

  std::optional<std::string> initialize(App& app, const Json& config) override {
    if (!config.is_null() && !config.is_object()) {
      return "the fs configuration must be an object";
    }
    if (const auto& authority = app.context().authority) {
      scope_ = FsScope(authority->global_scope("fs"), authority->global_denied_scope("fs"));
    }
    return std::nullopt;
  }

  std::optional<std::string> api_script() const override { return page_script_text("plugins/20-fs.js"); }

  // A replaced document can no longer name its readers: their files are closed.
  void page_replaced(const std::string& webview) override {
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

  std::vector<Command> commands() override {
    using Method = Json (FsPlugin::*)(const Call&);
    // Failures of the file system answer as their text. A body may read or write a file of any
    // size, so the bodies run off the window's thread, one at a time in the order of the calls,
    // as a page that does not wait for one call before the next expects. Opening a line reader
    // reads nothing and stays on the main thread, where the page's identity is certain.
    auto row = [this](std::string name, std::vector<Arg> args, Method method,
                      RunsOn runs_on = RunsOn::worker_in_order) {
      return Command{std::move(name), std::move(args), runs_on, [this, method](App&, const Call& call) -> Result {
                       try {
                         return (this->*method)(call);
                       } catch (const FsError& e) {
                         return fail(e.text);
                       } catch (const stdfs::filesystem_error& e) {
                         return fail(os_error_text(e.code().value()));
                       }
                     }};
    };
    const Arg path = required("path", ArgKind::text);
    return {
        row("exists", {path}, &FsPlugin::exists),
        row("mkdir", {path}, &FsPlugin::mkdir),
        row("read",
            {path, optional("offset", ArgKind::unsigned_integer), optional("length", ArgKind::unsigned_integer)},
            &FsPlugin::read),
        row("read_dir", {path}, &FsPlugin::read_dir),
        row("read_file", {path}, &FsPlugin::read_file),
        row("read_text_file", {path}, &FsPlugin::read_text_file),
        row("read_text_file_lines", {path}, &FsPlugin::read_text_file_lines, RunsOn::main),
        row("read_text_file_lines_next", {required("rid", ArgKind::unsigned_integer)},
            &FsPlugin::read_text_file_lines_next),
        row("remove", {path}, &FsPlugin::remove),
        row("write", {path, optional("text", ArgKind::text), optional("bytes", ArgKind::value, byte_values_problem)},
            &FsPlugin::write),
    };
  }

 private:
  // The absolute path the page named, refused unless it lands inside the scope.
  stdfs::path scoped(const Call& call, bool keep_last_link = false) const {
    std::string text = call.text("path");
    if (text.empty()) throw FsError{"path must not be empty"};
    if (text.find('\0') != std::string::npos) throw FsError{"path must not contain NUL characters"};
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
    return resolved;
  }

  Json exists(const Call& call) {
    stdfs::path path = scoped(call);
    struct stat st {};
    return Json(lstat(path.c_str(), &st) == 0);
  }

  Json mkdir(const Call& call) {
    stdfs::path path = scoped(call);
    if (flag(call, "recursive")) {
      std::error_code error;
      stdfs::create_directories(path, error);
      if (error) fail_os("cannot create", path, error.value());
    } else if (::mkdir(path.c_str(), 0777) != 0) {
      fail_os("cannot create", path, errno);
    }
    return Json();
  }

  Json read(const Call& call) {
    stdfs::path path = scoped(call);
    return bytes_json(read_all(path, call.optional_unsigned("offset").value_or(0), call.optional_unsigned("length")));
  }

  Json read_dir(const Call& call) {
    stdfs::path path = scoped(call);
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

  Json read_file(const Call& call) {
    return bytes_json(read_all(scoped(call), 0, std::nullopt));
  }

  Json read_text_file(const Call& call) {
    stdfs::path path = scoped(call);
    std::string text = read_all(path, 0, std::nullopt);
    if (!is_valid_utf8(text)) throw FsError{path.string() + " is not valid UTF-8 text"};
    return Json(text);
  }

  Json read_text_file_lines(const Call& call) {
    stdfs::path path = scoped(call);
    const std::string& webview = call.origin().webview_label;
    {
      std::lock_guard lock(readers_mutex_);
      auto held = std::count_if(readers_.begin(), readers_.end(),
                                [&](const auto& entry) { return entry.second.webview == webview; });
      if (static_cast<std::size_t>(held) >= kMaxReadersPerPage) {
        throw FsError{"cannot open a line reader: this page already has " + std::to_string(kMaxReadersPerPage) +
                      " open; read them to the end first"};
      }
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) fail_os("cannot open", path, errno);
    auto reader = std::make_shared<LineReader>(std::move(fd), path);
    std::lock_guard lock(readers_mutex_);
    std::uint64_t id = next_reader_++;
    readers_[id] = OpenReader{webview, std::move(reader)};
    return Json(id);
  }

  // The next line as {"line", "done": false}; null at the end, which also releases the reader.
  Json read_text_file_lines_next(const Call& call) {
    const std::uint64_t id = call.unsigned_integer("rid");
    std::shared_ptr<LineReader> reader;
    {
      std::lock_guard lock(readers_mutex_);
      auto it = readers_.find(id);
      if (it == readers_.end()) {
        throw FsError{"no open line reader " + std::to_string(id)};
      }
      reader = it->second.reader;
    }
    // The reader is read outside the lock (the in-order queue runs one body at a time), so a page
    // replaced meanwhile only drops the table's hold on it.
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

  void release(std::uint64_t id) {
    std::lock_guard lock(readers_mutex_);
    readers_.erase(id);
  }

  Json remove(const Call& call) {
    stdfs::path path = scoped(call, /*keep_last_link=*/true);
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

  Json write(const Call& call) {
    stdfs::path path = scoped(call);
    std::string data;
    if (auto text = call.optional_text("text")) {
      data = std::move(*text);
    } else if (const Json* bytes = call.value("bytes"); bytes && !bytes->is_null()) {
      for (const auto& b : *bytes) data.push_back(static_cast<char>(b.get<std::uint64_t>()));
    } else {
      throw ArgumentError{"text", "expected a text, or \"bytes\" as an array of byte values"};
    }
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (flag(call, "append") ? O_APPEND : O_TRUNC);
    UniqueFd fd(::open(path.c_str(), flags, 0666));
    if (!fd) fail_os("cannot write", path, errno);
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

  FsScope scope_;
  // Open line readers by id, each with the web view of the page that opened it. The main thread
  // adds and drops them, the worker reads them.
  struct OpenReader {
    std::string webview;
    std::shared_ptr<LineReader> reader;
  };
  std::mutex readers_mutex_;
  std::map<std::uint64_t, OpenReader> readers_;
  std::uint64_t next_reader_ = 1;
};

}  // namespace

PluginPtr fs() { return std::make_unique<FsPlugin>(); }

}  // namespace host::plugins
