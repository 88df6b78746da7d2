// The file-system plugin inside the program's scope, on real files: work inside the application's
// data folders, and refusals (with nothing read or changed) for every road out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "capability.hpp"
#include "host/app.hpp"
#include "host/plugins.hpp"
#include "host/testing.hpp"
#include "host/unique_fd.hpp"
#include "test_support.hpp"

using host::Json;
using host::testing::TestApp;
using host::UniqueFd;
using test_support::read_file;
using test_support::write_file;
namespace stdfs = std::filesystem;

namespace {

// A listing of everything below `root` with file contents, to show that nothing changed.
std::map<std::string, std::string> snapshot(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    auto rel = stdfs::relative(it->path(), root).string();
    // Links are recorded by their target text and never followed. recursive_directory_iterator
    // does not descend into directory links by default, so outside contents appear only in
    // outside's own snapshot.
    if (it->is_symlink()) {
      out[rel] = "-> " + stdfs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = read_file(it->path());
    } else {
      out[rel] = "<dir>";
    }
  }
  return out;
}

// Builds a temporary tree. appdata/Orquel is the application folder, home is the home folder, and
// outside holds a secret file. From inside the application folder, three links point out: one to a
// directory, one to a file, and one dangling.
class FsScope : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<test_support::TempDir>("orquel-fs");
    root_ = temp_->path();
    appdata_ = root_ / "appdata";
    home_ = root_ / "home";
    outside_ = root_ / "outside";
    app_dir_ = appdata_ / "Orquel";
    stdfs::create_directories(app_dir_);
    stdfs::create_directories(home_);
    stdfs::create_directories(outside_);
    write_file(outside_ / "secret.txt", "secret");
    // Each of these links is a road out from inside the scope, and the RoadsOut test drives every
    // command through them.
    stdfs::create_directory_symlink(outside_, app_dir_ / "link-out");
    stdfs::create_symlink(outside_ / "created-through-link", app_dir_ / "dangling-out");
    stdfs::create_symlink(outside_ / "secret.txt", app_dir_ / "file-link-out");
    // OrquelX shares the prefix "Orquel", so it catches any scope check that compares raw string
    // prefixes instead of whole path components.
    stdfs::create_directories(root_ / "appdata" / "OrquelX");

    // APPDATA and HOME are set before the app is built and are held until TearDown.
    appdata_env_ = std::make_unique<test_support::ScopedEnv>("APPDATA", appdata_.string());
    home_env_ = std::make_unique<test_support::ScopedEnv>("HOME", home_.string());

    host::Builder builder;
    builder.plugin(host::plugins::fs());
    host::AppContext context = host::testing::context_allowing({});
    // The access authority comes from the program's real capability, so the fs global scope under
    // test is the resolved one checked in capability_test.
    context.authority = build_access_authority();
    context.config.plugins["fs"] = Json::object();
    app_ = std::make_unique<TestApp>(std::move(builder), std::move(context));
    ASSERT_FALSE(app_->build_error()) << *app_->build_error();
  }

  // Teardown runs in the reverse order of SetUp: the app goes first, then the environment, and the
  // temporary tree last.
  void TearDown() override {
    app_.reset();
    home_env_.reset();
    appdata_env_.reset();
    temp_.reset();
  }

  // Most bodies run on a worker: the main loop runs until the answer is there.
  host::testing::Answer call(const std::string& command, Json args) {
    // send returns an id without waiting, and await_answers drives the loop until that call is
    // answered. If no answer arrives, a failing Answer is returned so callers never read from an
    // empty list.
    auto answers = app_->await_answers(app_->send("plugin:fs|" + command, std::move(args)));
    EXPECT_EQ(answers.size(), 1u) << command;
    return answers.empty() ? host::testing::Answer{false, Json("no answer")} : answers.front();
  }
  Json ok(const std::string& command, Json args) {
    // The arguments are passed by copy so they can still be printed in the failure message.
    auto answer = call(command, args);
    EXPECT_TRUE(answer.ok) << command << " " << args << ": " << answer.value;
    return answer.value;
  }

  stdfs::path root_, appdata_, home_, outside_, app_dir_;
  std::unique_ptr<test_support::TempDir> temp_;
  std::unique_ptr<test_support::ScopedEnv> appdata_env_, home_env_;
  std::unique_ptr<TestApp> app_;
};

}  // namespace

TEST_F(FsScope, ReadWriteListAndRemoveInsideTheApplicationFolder) {
  std::string dir = (app_dir_ / "Tamber" / "notes").string();
  ok("mkdir", Json{{"path", dir}, {"recursive", true}});
  std::string file = dir + "/a.txt";
  EXPECT_EQ(ok("exists", Json{{"path", file}}), Json(false));
  // The CR LF in the text is written as is; the read_file check below confirms the raw bytes.
  ok("write", Json{{"path", file}, {"text", "one\r\ntwo\n"}});
  ok("write", Json{{"path", file}, {"text", "three"}, {"append", true}});
  EXPECT_EQ(read_file(file), "one\r\ntwo\nthree");
  EXPECT_EQ(ok("exists", Json{{"path", file}}), Json(true));
  EXPECT_EQ(ok("read_text_file", Json{{"path", file}}), Json("one\r\ntwo\nthree"));
  // The file is "one\r\ntwo\nthree". Bytes 0 to 4 are "one\r\n", so offset 5 with length 3 reads
  // "two", which is 116, 119, 111.
  EXPECT_EQ(ok("read", Json{{"path", file}, {"offset", 5}, {"length", 3}}), Json::parse("[116,119,111]"));

  // The byte 255 makes the file invalid UTF-8, which is why read_text_file refuses it below.
  ok("write", Json{{"path", dir + "/b.bin"}, {"bytes", {0, 255, 10}}});
  EXPECT_EQ(ok("read_file", Json{{"path", dir + "/b.bin"}}), Json::parse("[0,255,10]"));
  auto bad_text = call("read_text_file", Json{{"path", dir + "/b.bin"}});
  EXPECT_FALSE(bad_text.ok);

  Json rid = ok("read_text_file_lines", Json{{"path", file}});
  std::vector<std::string> lines;
  // The cap of 10 calls keeps a reader that never reports the end from hanging the test. A null
  // answer marks the end.
  for (int i = 0; i < 10; ++i) {
    Json next = ok("read_text_file_lines_next", Json{{"rid", rid}});
    if (next.is_null()) break;
    lines.push_back(next["line"].get<std::string>());
  }
  // Both CR LF and LF end a line, and the final line has no newline.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
  // After the null answer the reader is released, so its rid is no longer known.
  EXPECT_FALSE(call("read_text_file_lines_next", Json{{"rid", rid}}).ok);  // released at the end

  Json listing = ok("read_dir", Json{{"path", dir}});
  EXPECT_EQ(listing, Json::parse(R"([
    {"name": "a.txt", "isDirectory": false, "isFile": true, "isSymlink": false},
    {"name": "b.bin", "isDirectory": false, "isFile": true, "isSymlink": false}])"));

  ok("remove", Json{{"path", file}});
  EXPECT_FALSE(stdfs::exists(file));
  // Without recursive, removing a folder that still holds the notes folder fails.
  auto not_empty = call("remove", Json{{"path", (app_dir_ / "Tamber").string()}});
  EXPECT_FALSE(not_empty.ok);
  ok("remove", Json{{"path", (app_dir_ / "Tamber").string()}, {"recursive", true}});
  EXPECT_FALSE(stdfs::exists(app_dir_ / "Tamber"));
}

TEST_F(FsScope, EveryScopeFolderAndOddSpellingsOfInsidePathsWork) {
  stdfs::path library = home_ / "Library" / "Application Support" / "Orquel";
  stdfs::path local_share = home_ / ".local" / "share" / "Orquel";
  // Each of the three scope folders derived from APPDATA and HOME accepts mkdir and write.
  for (const auto& base : {app_dir_, library, local_share}) {
    ok("mkdir", Json{{"path", (base / "x").string()}, {"recursive", true}});
    ok("write", Json{{"path", (base / "x" / "f").string()}, {"text", "hi"}});
    EXPECT_EQ(read_file(base / "x" / "f"), "hi");
  }
  // Doubled slashes, "." and "x/.." all resolve to app_dir/x/f.
  std::string odd = appdata_.string() + "//Orquel/./x/../x///f";
  EXPECT_EQ(ok("read_text_file", Json{{"path", odd}}), Json("hi"));
  // A link that stays inside is followed.
  stdfs::create_directory_symlink(app_dir_ / "x", app_dir_ / "inner-link");
  EXPECT_EQ(ok("read_text_file", Json{{"path", (app_dir_ / "inner-link" / "f").string()}}), Json("hi"));
  // The application folder itself may be listed.
  EXPECT_TRUE(ok("read_dir", Json{{"path", app_dir_.string()}}).is_array());
}

TEST_F(FsScope, RoadsOutAreRefusedWithNothingReadOrChanged) {
  auto before_outside = snapshot(outside_);
  auto before_appdata = snapshot(appdata_);
  // Links inside the scope that point out; removing one removes only the link (tested below).
  std::vector<std::string> links = {
      (app_dir_ / "link-out").string(),
      (app_dir_ / "file-link-out").string(),
      (app_dir_ / "dangling-out").string(),
  };
  // The paths cover several ways out: "..", a directory link, creating through a directory link, a
  // link followed by "..", a direct outside path, the prefix sibling OrquelX, the parent appdata
  // folder, a system file, a relative path, and an empty one.
  std::vector<std::string> paths = {
      (app_dir_ / ".." / ".." / "outside" / "secret.txt").string(),
      (app_dir_ / "link-out" / "secret.txt").string(),
      (app_dir_ / "link-out" / "new-file").string(),
      (app_dir_ / "link-out" / ".." / "outside" / "secret.txt").string(),
      (outside_ / "secret.txt").string(),
      (appdata_ / "OrquelX" / "secret.txt").string(),
      appdata_.string(),
      "/etc/hostname",
      "Orquel/relative.txt",
      "",
  };
  struct Command {
    const char* name;
    Json extra;
  } commands[] = {
      {"read_text_file", Json::object()},
      {"read_file", Json::object()},
      {"read", Json::object()},
      {"read_text_file_lines", Json::object()},
      {"read_dir", Json::object()},
      {"exists", Json::object()},
      {"write", Json{{"text", "pwned"}}},
      {"write", Json{{"text", "pwned"}, {"append", true}}},
      {"mkdir", Json{{"recursive", true}}},
      {"remove", Json{{"recursive", true}}},
  };
  // The links are probed as well. Removing a link is allowed and is tested separately, so remove
  // is skipped for them.
  paths.insert(paths.end(), links.begin(), links.end());
  for (const auto& path : paths) {
    bool is_link = std::find(links.begin(), links.end(), path) != links.end();
    for (const auto& command : commands) {
      if (is_link && std::string(command.name) == "remove") continue;
      Json args = command.extra;
      args["path"] = path;
      auto answer = call(command.name, args);
      // Every command must be refused; the accepted messages cover the scope, relative-path and
      // empty-path refusals.
      EXPECT_FALSE(answer.ok) << command.name << " " << path << " answered " << answer.value;
      ASSERT_TRUE(answer.value.is_string());
      std::string text = answer.value.get<std::string>();
      EXPECT_TRUE(text.find("outside the file-system scope") != std::string::npos ||
                  text.find("must be absolute") != std::string::npos ||
                  text.find("must not be empty") != std::string::npos)
          << command.name << " " << path << ": " << text;
    }
  }
  // Comparing snapshots taken before and after shows that nothing outside was read into a change
  // and nothing under appdata was altered.
  EXPECT_EQ(snapshot(outside_), before_outside);
  EXPECT_EQ(snapshot(appdata_), before_appdata);
  // Writing through the dangling link must not have created its target.
  EXPECT_FALSE(stdfs::exists(outside_ / "created-through-link"));
}

TEST_F(FsScope, RemovingALinkInsideRemovesOnlyTheLink) {
  ok("remove", Json{{"path", (app_dir_ / "file-link-out").string()}});
  ok("remove", Json{{"path", (app_dir_ / "link-out").string()}, {"recursive", true}});
  // symlink_status inspects the link itself, so exists reports whether the link is gone and
  // ignores its target.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(app_dir_ / "file-link-out")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(app_dir_ / "link-out")));
  // The target of the removed file link is untouched.
  EXPECT_EQ(read_file(outside_ / "secret.txt"), "secret");
}

TEST_F(FsScope, ApplicationDataFolderFollowsTheEnvironment) {
  // Without APPDATA the folder is XDG_DATA_HOME, then $HOME/.local/share.
  unsetenv("APPDATA");
  stdfs::path xdg = root_ / "xdg";
  stdfs::create_directories(xdg / "Orquel");
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  ok("write", Json{{"path", (xdg / "Orquel" / "f").string()}, {"text", "x"}});
  // With APPDATA unset, the old application folder is no longer in scope. The environment is read
  // again for this call.
  EXPECT_FALSE(call("write", Json{{"path", (app_dir_ / "f").string()}, {"text", "x"}}).ok);
  unsetenv("XDG_DATA_HOME");
  // Once XDG_DATA_HOME is also unset, the folder becomes $HOME/.local/share, so the xdg folder is
  // refused.
  EXPECT_FALSE(call("write", Json{{"path", (xdg / "Orquel" / "g").string()}, {"text", "x"}}).ok);
  // An APPDATA reached through a link is the same folder under its real name.
  stdfs::create_directory_symlink(appdata_, root_ / "appdata-link");
  setenv("APPDATA", (root_ / "appdata-link").c_str(), 1);
  // The scope is compared under the real folder name, so writing through app_dir_ succeeds while
  // APPDATA names the link.
  ok("write", Json{{"path", (app_dir_ / "f").string()}, {"text", "y"}});
  EXPECT_EQ(read_file(app_dir_ / "f"), "y");
}

TEST_F(FsScope, BadArgumentsAreRefusedClearly) {
  std::string file = (app_dir_ / "f").string();
  // A NUL inside the path must be refused, not cut short, since cutting it would create f; the
  // check below shows f was not created.
  auto nul = call("write", Json{{"path", file + std::string(1, '\0') + "x"}, {"text", "x"}});
  EXPECT_FALSE(nul.ok);
  EXPECT_FALSE(stdfs::exists(file));
  // A write with neither text nor bytes is refused, and 256 does not fit in a byte.
  EXPECT_FALSE(call("write", Json{{"path", file}}).ok);
  EXPECT_FALSE(call("write", Json{{"path", file}, {"bytes", {1, 256}}}).ok);
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_FALSE(call("read", Json{{"path", file}, {"offset", -1}}).ok);
  EXPECT_FALSE(call("read_text_file_lines_next", Json{{"rid", 999}}).ok);
  EXPECT_FALSE(call("exists", Json::object()).ok);
  stdfs::create_symlink(app_dir_ / "loop-b", app_dir_ / "loop-a");
  stdfs::create_symlink(app_dir_ / "loop-a", app_dir_ / "loop-b");
  auto loop = call("read_text_file", Json{{"path", (app_dir_ / "loop-a").string()}});
  EXPECT_FALSE(loop.ok);
  // On Linux, error 40 is ELOOP, the error for the link loop, and error 2 below is ENOENT.
  EXPECT_NE(loop.value.get<std::string>().find("(os error 40)"), std::string::npos) << loop.value;
  auto missing = call("read_text_file", Json{{"path", file}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("(os error 2)"), std::string::npos) << missing.value;
}

namespace {

// Counts the entries of /proc/self/fd. The iterator's own descriptor is counted in every call, so
// only differences between counts mean anything.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(stdfs::directory_iterator("/proc/self/fd"), stdfs::directory_iterator()));
}

}  // namespace

TEST_F(FsScope, LineReadersAreBoundedPerPageAndClosedWhenThePageIsReplaced) {
  std::string file = (app_dir_ / "lines.txt").string();
  write_file(file, "one\ntwo\n");
  const std::size_t before = open_descriptors();
  std::vector<Json> rids;
  for (int i = 0; i < 64; ++i) rids.push_back(ok("read_text_file_lines", Json{{"path", file}}));
  // Each open reader holds exactly one descriptor.
  EXPECT_EQ(open_descriptors(), before + 64);
  // The 65th reader is refused, and no descriptor is opened for it.
  auto refused = call("read_text_file_lines", Json{{"path", file}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "cannot open a line reader: this page already has 64 open; read them to the end first");
  EXPECT_EQ(open_descriptors(), before + 64);

  // Reading one to its end frees its place.
  EXPECT_EQ(ok("read_text_file_lines_next", Json{{"rid", rids[0]}}), (Json{{"line", "one"}, {"done", false}}));
  ok("read_text_file_lines_next", Json{{"rid", rids[0]}});
  EXPECT_TRUE(ok("read_text_file_lines_next", Json{{"rid", rids[0]}}).is_null());
  // The page is back at 64 readers before the reload.
  rids[0] = ok("read_text_file_lines", Json{{"path", file}});

  // A new document: every reader of the old one is closed and the bound starts again.
  app_->reload();
  EXPECT_EQ(open_descriptors(), before);
  auto gone = call("read_text_file_lines_next", Json{{"rid", rids[5]}});
  EXPECT_FALSE(gone.ok);
  // Old rids become unknown, and the error message names the rid as it was sent.
  EXPECT_EQ(gone.value, "no open line reader " + rids[5].dump());
  Json fresh = ok("read_text_file_lines", Json{{"path", file}});
  EXPECT_EQ(ok("read_text_file_lines_next", Json{{"rid", fresh}}), (Json{{"line", "one"}, {"done", false}}));
}

namespace {

// Opens the FIFO `path` for both ends once `limit` has passed, or when it goes: a body that
// waits in open() for the other end (as one did before such files were refused) goes on, so a
// failing test ends instead of hanging.
class FifoRelease {
 public:
  // The thread waits until limit passes or the destructor sets done_. Either way, it then opens
  // the FIFO once for reading and writing without blocking; on Linux this needs no peer and gives
  // a blocked open() the other end it is waiting for.
  FifoRelease(stdfs::path path, std::chrono::seconds limit)
      : path_(std::move(path)), thread_([this, limit] {
          std::unique_lock lock(mutex_);
          // The predicate covers spurious wakeups, and also a done_ that was set before the wait
          // began.
          wake_.wait_for(lock, limit, [this] { return done_; });
          int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
        }) {}
  // done_ is set under the lock, so the thread cannot miss it between checking the flag and
  // starting to wait. Joining waits for the thread's own open and close to finish.
  ~FifoRelease() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  stdfs::path path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

// A body that wrote into a FIFO whose reader has gone would end the test with SIGPIPE.
class IgnoreSigpipe {
 public:
  // The previous handler is saved and put back when the object is destroyed.
  IgnoreSigpipe() { old_ = std::signal(SIGPIPE, SIG_IGN); }
  ~IgnoreSigpipe() { std::signal(SIGPIPE, old_); }

 private:
  void (*old_)(int) = SIG_DFL;
};

}  // namespace

// A FIFO or a socket inside the scope is refused at once, by every command that would open it,
// without waiting for a writer or a reader; the calls after it are answered as usual.
TEST_F(FsScope, OnlyRegularFilesAreOpened) {
  // With SIGPIPE ignored, a write to a FIFO that has no reader fails with an error instead of
  // killing the test process.
  IgnoreSigpipe ignore_sigpipe;
  const stdfs::path fifo = app_dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const stdfs::path socket_path = app_dir_ / "socket";
  // Binding the socket to a path creates a socket file inside the application folder.
  UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The length check runs first, so strcpy fits in sun_path together with its terminating NUL.
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // release is declared last, so it is destroyed first. Its thread is joined while the socket is
  // still open.
  FifoRelease release(fifo, std::chrono::seconds(10));
  struct Case {
    const char* command;
    Json extra;
    const char* verb;
  } cases[] = {
      {"read_file", Json::object(), "read"},
      {"read", Json{{"length", 4}}, "read"},
      {"read_text_file", Json::object(), "read"},
      {"read_text_file_lines", Json::object(), "read"},
      {"write", Json{{"text", "hello"}}, "write"},
      {"write", Json{{"text", "hello"}, {"append", true}}, "write"},
  };
  // Every opening command, run against both special files, must give the "not a regular file"
  // message with the matching verb.
  for (const stdfs::path& path : {fifo, socket_path}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.command) + " " + path.string() + " " + c.extra.dump());
      Json args = c.extra;
      args["path"] = path.string();
      auto answer = call(c.command, args);
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, Json("cannot " + std::string(c.verb) + " " + path.string() + ": not a regular file"));
    }
  }
  // Refusing a reader does not count against the page's readers.
  const std::string file = (app_dir_ / "after.txt").string();
  ok("write", Json{{"path", file}, {"text", "still answering"}});
  EXPECT_EQ(ok("read_text_file", Json{{"path", file}}), Json("still answering"));
  Json rid = ok("read_text_file_lines", Json{{"path", file}});
  EXPECT_EQ(ok("read_text_file_lines_next", Json{{"rid", rid}}), (Json{{"line", "still answering"}, {"done", false}}));
  // exists and read_dir do not open the file, so they still answer for the FIFO. It is listed as
  // neither a directory nor a regular file.
  EXPECT_EQ(ok("exists", Json{{"path", fifo.string()}}), Json(true));
  Json listing = ok("read_dir", Json{{"path", app_dir_.string()}});
  auto entry = std::find_if(listing.begin(), listing.end(), [](const Json& e) { return e["name"] == "fifo"; });
  ASSERT_NE(entry, listing.end()) << listing;
  EXPECT_EQ(*entry, (Json{{"name", "fifo"}, {"isDirectory", false}, {"isFile", false}, {"isSymlink", false}}));
}

// Paths are bounded by what the kernel takes, and everything within the bound resolves as the
// kernel would, through links and "..", at any depth.
TEST_F(FsScope, PathsAreBoundedAndResolvedAtAnyDepth) {
  write_file(app_dir_ / "f", "top");
  stdfs::create_directories(app_dir_ / "x" / "y");
  write_file(app_dir_ / "x" / "g", "in x");
  stdfs::create_directory_symlink(app_dir_ / "x" / "y", app_dir_ / "to-y");
  stdfs::create_directory_symlink("x/y", app_dir_ / "relative-to-y");
  const std::string base = app_dir_.string();
  auto repeat = [](const std::string& part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
  };
  // Fills `head` + ... + `tail` up to exactly `bytes` with "./" steps.
  auto padded = [&](const std::string& head, const std::string& tail, std::size_t bytes) {
    // Fills the gap with "./" pairs, then inserts single slashes after head until the length is
    // exact. For example, a 10-byte head, a 1-byte tail and 16 bytes leave 5, which gives two "./"
    // pairs (4 bytes) and one extra slash.
    std::string middle = repeat("./", (bytes - head.size() - tail.size()) / 2);
    std::string path = head + middle + tail;
    while (path.size() < bytes) path.insert(head.size(), "/");
    return path;
  };
  struct Case {
    std::string path;
    Json text;
  } cases[] = {
      {base + "/" + repeat("x/../", 700) + "f", "top"},
      {padded(base + "/", "f", 4095), "top"},
      {base + "/to-y/../g", "in x"},           // ".." from a link's target, not from the link
      {base + "/relative-to-y/../g", "in x"},
      {base + "/missing/../f", "top"},
      {base + "/f/../f", "top"},
      {base + "/x/y/" + repeat("../", 2) + "f", "top"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 200) + " (" + std::to_string(c.path.size()) + " bytes)");
    EXPECT_EQ(ok("read_text_file", Json{{"path", c.path}}), c.text);
  }

  // 40,000 components: refused before anything is resolved, by every command.
  for (const std::string& path : {padded(base + "/", "f", 4096), base + repeat("/.", 40000) + "/f"}) {
    for (const char* command : {"read_text_file", "read_text_file_lines", "exists", "write", "mkdir", "remove"}) {
      SCOPED_TRACE(std::string(command) + " " + std::to_string(path.size()) + " bytes");
      auto answer = call(command, Json{{"path", path}, {"text", "x"}});
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, Json("path must not be longer than 4095 bytes"));
    }
  }
  // None of the refused writes changed f.
  EXPECT_EQ(read_file(app_dir_ / "f"), "top");
}

// Calls the page sends without waiting for the one before keep their order where they touch
// the same file or folder.
TEST_F(FsScope, CallsOnOneFileKeepTheirOrder) {
  const stdfs::path dir = app_dir_ / "ordered";
  const std::string file = (dir / "f.txt").string();
  std::vector<std::uint64_t> ids;
  // All calls are sent before any answer is awaited, so only the host can keep their order.
  ids.push_back(app_->send("plugin:fs|mkdir", Json{{"path", dir.string()}}));
  for (int round = 0; round < 40; ++round) {
    ids.push_back(app_->send("plugin:fs|write", Json{{"path", file}, {"text", "round " + std::to_string(round)}}));
    ids.push_back(app_->send("plugin:fs|read_text_file", Json{{"path", file}}));
    ids.push_back(app_->send("plugin:fs|write", Json{{"path", file}, {"text", "+"}, {"append", true}}));
    ids.push_back(app_->send("plugin:fs|read_dir", Json{{"path", dir.string()}}));
  }
  ids.push_back(app_->send("plugin:fs|remove", Json{{"path", dir.string()}, {"recursive", true}}));
  ids.push_back(app_->send("plugin:fs|exists", Json{{"path", file}}));
  std::vector<host::testing::Answer> answers;
  for (auto id : ids) {
    auto got = app_->await_answers(id);
    ASSERT_EQ(got.size(), 1u) << "call " << id;
    answers.push_back(got.front());
  }
  EXPECT_TRUE(answers.front().ok) << answers.front().value;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Answer 0 is mkdir. Round r then takes answers 1 + 4r to 4 + 4r: write, read, append,
    // listing. For example, round 2's read is answer 10 and must see "round 2" before that round's
    // append.
    EXPECT_EQ(answers[1 + 4 * round + 1].value, Json("round " + std::to_string(round)));
    Json listing = answers[1 + 4 * round + 3].value;
    ASSERT_TRUE(listing.is_array()) << listing;
    // The folder holds only f.txt during every round.
    EXPECT_EQ(listing.size(), 1u);
  }
  // The second-to-last answer is the recursive remove. After it, exists reports false for the
  // file.
  EXPECT_TRUE(answers[answers.size() - 2].ok);
  EXPECT_EQ(answers.back().value, Json(false));
}
