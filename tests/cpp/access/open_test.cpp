// The shell and URL-opener plugins, opening through the real GIO default handler. The test points
// GIO at a handler of its own (a desktop entry running a script that records its argument), so
// nothing outside the test is started.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/app.hpp"
#include "host/plugins.hpp"
#include "host/testing.hpp"

using host::Json;
using host::testing::TestApp;
namespace stdfs = std::filesystem;

namespace {

// Installed before main(): GIO reads these folders on first use.
class RecordingHandler {
 public:
  // Builds a private XDG tree that makes a recording desktop entry the default handler for http,
  // https, mailto and tel.
  RecordingHandler() {
    // mkdtemp fills in the Xs in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/orquel-open-XXXXXX";
    dir_ = mkdtemp(pattern);
    stdfs::create_directories(dir_ / "data/applications");
    stdfs::create_directories(dir_ / "config");
    record_ = dir_ / "opened.txt";
    // The script appends each opened address as one line. printf with %s writes $1 without
    // interpreting escapes in it.
    write(dir_ / "record.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_.string() + "'\n");
    stdfs::permissions(dir_ / "record.sh", stdfs::perms::owner_all);
    // %u in Exec passes the address to the script as $1.
    write(dir_ / "data/applications/orquel-test-recorder.desktop",
          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (dir_ / "record.sh").string() +
              " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
              "x-scheme-handler/mailto;x-scheme-handler/tel;\nNoDisplay=true\n");
    std::string defaults = "[Default Applications]\n";
    for (const char* scheme : {"http", "https", "mailto", "tel"}) {
      defaults += std::string("x-scheme-handler/") + scheme + "=orquel-test-recorder.desktop\n";
    }
    write(dir_ / "config/mimeapps.list", defaults);
    // The home and system variables both point at the private folders, so lookups of desktop
    // entries and defaults see only this tree.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_ / "config").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  ~RecordingHandler() {
    std::error_code ignored;
    stdfs::remove_all(dir_, ignored);
  }

  // Removing the record means the next call to opened counts only addresses opened after this
  // point.
  void clear() { stdfs::remove(record_); }

  // The addresses opened so far, sorted, waiting until `expected` have arrived (each runs the
  // handler as a child process of its own, so they may arrive in any order).
  std::vector<std::string> opened(size_t expected) const {
    std::vector<std::string> lines;
    // Polls up to 200 times, 25 ms apart, which is about five seconds. If fewer lines arrive, it
    // returns what is there, so the comparison fails instead of hanging.
    for (int i = 0; i < 200; ++i) {
      lines.clear();
      std::ifstream in(record_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

 private:
  static void write(const stdfs::path& path, const std::string& text) { std::ofstream(path) << text; }
  stdfs::path dir_;
  stdfs::path record_;
};

RecordingHandler& handler() {
  static RecordingHandler instance;
  return instance;
}
// Initialised at namespace scope, this runs the constructor before main and so before GIO is first
// used. The tests assert it only to keep it referenced.
const bool installed = (handler(), true);

// A null config leaves the shell plugin without configuration, which is the absent-config case
// tested below.
TestApp make_app(Json shell_config) {
  host::Builder builder;
  builder.plugin(host::plugins::shell());
  builder.plugin(host::plugins::opener());
  host::AppContext context =
      host::testing::context_allowing({"plugin:shell|open", "plugin:opener|open_url"});
  if (!shell_config.is_null()) context.config.plugins["shell"] = shell_config;
  return TestApp(std::move(builder), std::move(context));
}

}  // namespace

TEST(ShellOpen, BuiltInPatternDecidesWhatOpens) {
  ASSERT_TRUE(installed);
  handler().clear();
  TestApp app = make_app(Json{{"open", true}});
  ASSERT_FALSE(app.build_error()) << *app.build_error();
  struct Case {
    const char* address;
    bool opens;
  } cases[] = {
      {"https://ab", true},
      {"https://example.com/path?q=1", true},
      {"http://x_", true},
      {"mailto:someone@example.com", true},
      {"tel:12", true},
      {"https://a", false},  // a word character but nothing after it
      {"https://", false},
      {"https:///etc", false},
      {"tel:1", false},
      {"mailto:", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/file", false},
      {"javascript:alert(1)", false},
      {" https://ab", false},
      {"", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    auto answer = app.invoke("plugin:shell|open", Json{{"path", c.address}});
    ASSERT_TRUE(answer) << c.address;
    EXPECT_EQ(answer->ok, c.opens) << c.address << ": " << answer->value;
    if (c.opens) {
      expected.push_back(c.address);
    } else {
      // Every refused address answers with a message containing "does not match".
      EXPECT_NE(answer->value.get<std::string>().find("does not match"), std::string::npos)
          << answer->value;
    }
  }
  std::sort(expected.begin(), expected.end());
  // The record must equal the sorted list of accepted addresses, so any refused address that
  // reached the handler would show up as an extra line.
  EXPECT_EQ(handler().opened(expected.size()), expected);
}

// A null config and open set to false both refuse with the same message.
TEST(ShellOpen, RefusesEverythingWhenTheConfigurationDoesNotEnableIt) {
  for (const Json& config : {Json(), Json{{"open", false}}}) {
    TestApp app = make_app(config);
    ASSERT_FALSE(app.build_error());
    auto answer = app.invoke("plugin:shell|open", Json{{"path", "https://example.com"}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, Json("shell open is not enabled by the configuration"));
  }
  // A string value for open is taken as a pattern. "(" does not parse, so building the app fails
  // instead of the calls.
  TestApp bad = make_app(Json{{"open", "("}});
  ASSERT_TRUE(bad.build_error());
  EXPECT_NE(bad.build_error()->find("does not parse"), std::string::npos);
}

// Only absolute addresses open. A plain phrase, a relative path, an empty string and a missing url
// field are all refused, so just the two addresses reach the handler.
TEST(OpenerOpenUrl, OpensAbsoluteAddressesWithTheDefaultHandler) {
  handler().clear();
  TestApp app = make_app(Json{{"open", true}});
  for (const char* url : {"https://example.org/a?b=1", "mailto:x@example.org"}) {
    auto opened = app.invoke("plugin:opener|open_url", Json{{"url", url}});
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->ok) << url << ": " << opened->value;
  }
  for (const char* bad : {"not an address", "/relative/path", ""}) {
    auto answer = app.invoke("plugin:opener|open_url", Json{{"url", bad}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok) << bad;
  }
  auto missing = app.invoke("plugin:opener|open_url", Json::object());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(handler().opened(2),
            (std::vector<std::string>{"https://example.org/a?b=1", "mailto:x@example.org"}));
}

// Each plugin contributes exactly one page script, and that script calls its own command.
TEST(LinkScripts, ShellAndOpenerAddTheirLinkHandlersToEveryPage) {
  auto shell = host::plugins::shell()->page_scripts();
  ASSERT_EQ(shell.size(), 1u);
  EXPECT_NE(shell[0].find("plugin:shell|open"), std::string::npos);
  auto opener = host::plugins::opener()->page_scripts();
  ASSERT_EQ(opener.size(), 1u);
  EXPECT_NE(opener[0].find("plugin:opener|open_url"), std::string::npos);
}
