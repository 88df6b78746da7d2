// The shell and URL-opener plugins, opening through the real GIO default handler. The test points
// GIO at a handler of its own (a desktop entry running a script that records its argument) for
// every scheme and file type it sends, so nothing outside the test is started and any address that
// reaches the system's handler shows in the record.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "capability.hpp"
#include "host/access.hpp"
#include "host/app.hpp"
#include "host/plugins.hpp"
#include "host/testing.hpp"
#include "test_support.hpp"

using host::Json;
using host::testing::TestApp;
namespace stdfs = std::filesystem;

namespace {

// Every scheme the tests send, refused ones included, is routed to the recorder. A refused address
// that still reached GIO therefore lands in the record instead of starting a real program.
const std::vector<std::string> kRecordedSchemes = {
    "http", "https", "mailto", "tel", "file", "javascript", "data", "blob", "about",
    "smb", "ssh", "sftp", "steam", "ms-settings", "ftp"};
// GIO picks the handler for a file: address by the content type of what it names, not by its
// scheme. These types cover a text file such as /etc/passwd, unknown content and folders.
const std::vector<std::string> kRecordedFileTypes = {"text/plain", "application/octet-stream",
                                                     "inode/directory"};

// Installed before main(): GIO reads these folders on first use.
class RecordingHandler {
 public:
  // Every file and folder is written before the XDG variables point at them, so GIO finds a
  // complete setup whenever it first reads these folders.
  RecordingHandler() {
    stdfs::create_directories(dir_ / "data/applications");
    stdfs::create_directories(dir_ / "config");
    record_ = dir_ / "opened.txt";
    // The script appends its first argument to the record, one address per line. printf '%s\n'
    // writes the address literally, without reading escapes in it.
    test_support::write_file(dir_ / "record.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_.string() + "'\n");
    // owner_all includes the execute bit; without it the desktop entry's Exec could not run the
    // script.
    stdfs::permissions(dir_ / "record.sh", stdfs::perms::owner_all);
    // `types` collects the entry's MimeType list, separated by ';', and `defaults` maps each type
    // to the entry. For example, "http" adds "x-scheme-handler/http;" and
    // "x-scheme-handler/http=orquel-test-recorder.desktop".
    std::string types, defaults = "[Default Applications]\n";
    for (const std::string& scheme : kRecordedSchemes) {
      types += "x-scheme-handler/" + scheme + ";";
      defaults += "x-scheme-handler/" + scheme + "=orquel-test-recorder.desktop\n";
    }
    for (const std::string& type : kRecordedFileTypes) {
      types += type + ";";
      defaults += type + "=orquel-test-recorder.desktop\n";
    }
    // %u hands the address to the script as its single argument $1. NoDisplay keeps the entry out
    // of menus.
    test_support::write_file(dir_ / "data/applications/orquel-test-recorder.desktop",
          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (dir_ / "record.sh").string() +
              " %u\nMimeType=" + types + "\nNoDisplay=true\n");
    // A mimeapps.list in the config home makes the recorder the default for every listed type.
    test_support::write_file(dir_ / "config/mimeapps.list", defaults);
    // Both the home and the system search paths point into the temporary folder, so neither system
    // entries nor the user's own defaults are consulted.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_ / "config").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  // Tests call this first so addresses recorded by earlier tests do not count. A missing record is
  // not an error for std::filesystem::remove.
  void clear() { stdfs::remove(record_); }

  // The addresses opened so far, sorted, waiting until `expected` have arrived (each runs the
  // handler as a child process of its own, so they may arrive in any order).
  std::vector<std::string> opened(size_t expected) const {
    // The whole file is reread on each pass, so `lines` is cleared first and only counts the
    // current contents.
    std::vector<std::string> lines;
    // At most 200 passes of 25 ms, about five seconds. After that the lines found so far are
    // returned, so a test comparing them fails with what did arrive.
    for (int i = 0; i < 200; ++i) {
      lines.clear();
      std::ifstream in(record_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      // With `expected` 0 this stops on the first read, giving the record as it stands without
      // waiting.
      if (lines.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Sorted so that comparisons do not depend on the order the child processes finished in.
    std::sort(lines.begin(), lines.end());
    return lines;
  }

 private:
  // temp_ must stay declared before dir_: members are built in declaration order, and dir_ is
  // initialised from temp_.path().
  test_support::TempDir temp_{"orquel-open"};
  stdfs::path dir_ = temp_.path();
  // Set in the constructor body once the folders exist.
  stdfs::path record_;
};

// A function-local static, built once on the first call and shared by every test.
RecordingHandler& handler() {
  static RecordingHandler instance;
  return instance;
}
// Forces the handler to be built during static initialisation, before main and before any test can
// make GIO read its folders. Tests assert it to keep this variable in use.
const bool installed = (handler(), true);

// The two plugins under the program's own capability.
TestApp make_app(Json shell_config, std::shared_ptr<const host::AccessAuthority> authority = build_access_authority()) {
  // Registers the shell plugin under "shell" and the URL opener.
  host::Builder builder;
  builder.plugin(host::plugins::shell());
  builder.plugin(host::plugins::opener());
  // context_allowing({}) supplies the rest of the context; its authority is then replaced, by
  // default with the program's own capability.
  host::AppContext context = host::testing::context_allowing({});
  context.authority = std::move(authority);
  // A null `shell_config` leaves the shell plugin unconfigured. This lets a test tell "no
  // configuration" apart from `{"open": false}`.
  if (!shell_config.is_null()) context.config.plugins["shell"] = shell_config;
  return TestApp(std::move(builder), std::move(context));
}

// The text of a refused call.
std::string refusal(TestApp& app, const std::string& key, const Json& args) {
  // Success and a missing answer become marker strings. A caller looking for a reason then fails
  // with readable text instead of reading a value that is not a string.
  auto answer = app.invoke(key, args);
  if (!answer) return "<no answer>";
  if (answer->ok) return "<opened>";
  // Values that are not strings are dumped as JSON so they can still be searched.
  return answer->value.is_string() ? answer->value.get<std::string>() : answer->value.dump();
}

// Opens `witness`, an allowed address, after the refused ones, and answers everything recorded
// once it has arrived (with a margin: each launch is a child process of its own, so a refused one
// that slipped through could arrive just after it).
std::vector<std::string> opened_after_refusals(const std::string& witness, TestApp& app) {
  // The witness is opened last, so waiting for it also gives earlier refused launches time to show
  // up.
  auto answer = app.invoke("plugin:opener|open_url", Json{{"url", witness}});
  EXPECT_TRUE(answer && answer->ok);
  // Returns once at least one line is present; the callers cleared the record first.
  handler().opened(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Reads the record once without waiting. Callers expect exactly the witness, so any refused
  // address that got through makes the comparison fail.
  return handler().opened(0);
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
  // Only the addresses expected to open are collected, then sorted to match what opened() returns.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    auto answer = app.invoke("plugin:shell|open", Json{{"path", c.address}});
    ASSERT_TRUE(answer) << c.address;
    EXPECT_EQ(answer->ok, c.opens) << c.address << ": " << answer->value;
    if (c.opens) {
      expected.push_back(c.address);
    } else {
      // Every refusal from the pattern must give the "does not match" reason, not some other
      // failure.
      EXPECT_NE(answer->value.get<std::string>().find("does not match"), std::string::npos)
          << answer->value;
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(handler().opened(expected.size()), expected);
}

TEST(ShellOpen, RefusesEverythingWhenTheConfigurationDoesNotEnableIt) {
  // Json() is a null value, so the shell plugin gets no configuration at all; both forms must give
  // the same refusal text.
  for (const Json& config : {Json(), Json{{"open", false}}}) {
    TestApp app = make_app(config);
    ASSERT_FALSE(app.build_error());
    auto answer = app.invoke("plugin:shell|open", Json{{"path", "https://example.com"}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, Json("shell open is not enabled by the configuration"));
  }
  // An unbalanced "(" is not a valid pattern, so building the application fails instead of
  // refusing later calls.
  TestApp bad = make_app(Json{{"open", "("}});
  ASSERT_TRUE(bad.build_error());
  EXPECT_NE(bad.build_error()->find("does not parse"), std::string::npos);
}

TEST(OpenerOpenUrl, OpensAbsoluteAddressesWithTheDefaultHandler) {
  handler().clear();
  TestApp app = make_app(Json{{"open", true}});
  for (const char* url : {"https://example.org/a?b=1", "mailto:x@example.org"}) {
    auto opened = app.invoke("plugin:opener|open_url", Json{{"url", url}});
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->ok) << url << ": " << opened->value;
  }
  // None of these is an absolute address, so each is refused, as is a call with no "url" key at
  // all.
  for (const char* bad : {"not an address", "/relative/path", ""}) {
    auto answer = app.invoke("plugin:opener|open_url", Json{{"url", bad}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok) << bad;
  }
  auto missing = app.invoke("plugin:opener|open_url", Json::object());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  // Only the two absolute addresses reach the handler.
  EXPECT_EQ(handler().opened(2),
            (std::vector<std::string>{"https://example.org/a?b=1", "mailto:x@example.org"}));
}

TEST(OpenerOpenUrl, RefusesEveryAddressOutsideItsScopeBeforeTheSystemHandler) {
  handler().clear();
  TestApp app = make_app(Json{{"open", true}});
  ASSERT_FALSE(app.build_error()) << *app.build_error();
  const std::string outside = "outside the opener's allowed addresses";
  const std::string control = "holds a control character";
  const std::string not_absolute = "needs an absolute address";
  // `reason` refers to one of the three locals above, which outlive the array.
  struct Case {
    std::string url;
    const std::string& reason;
  } cases[] = {
      {"file:///etc/passwd", outside},
      {"FILE:///etc/passwd", outside},
      {"file:/etc/passwd", outside},
      {"file://localhost/etc/passwd", outside},
      {"javascript:alert(1)", outside},
      {"data:text/html,<script>alert(1)</script>", outside},
      {"blob:https://example.com/5d3e", outside},
      {"about:blank", outside},
      {"smb://server/share", outside},
      {"ssh://user@host", outside},
      {"sftp://host/etc/passwd", outside},
      {"steam://run/10", outside},
      {"ms-settings:privacy", outside},
      {"ftp://example.com/file", outside},
      {"https:\\\\host", outside},
      {"https:host", outside},
      {"mailto", not_absolute},
      {"//example.com/path", not_absolute},
      {"https://example.com/\nfile:///etc/passwd", control},
      {std::string("https://example.com/") + '\0' + "file:///etc/passwd", control},
      {"https://example.com/\r", control},
      {"https://exa\tmple.com/", control},
      {"https://example.com/\x7f", control},
      {"https://example.com/\xc2\x85", control},  // NEL, a C1 control
  };
  // The embedded-NUL case is built with std::string concatenation because a plain literal would
  // end at the '\0'. "FILE:" is refused like "file:", so the scheme is compared without regard to
  // case.
  for (const auto& c : cases) {
    EXPECT_NE(refusal(app, "plugin:opener|open_url", Json{{"url", c.url}}).find(c.reason), std::string::npos)
        << c.url;
  }
  // Every refusal is checked in the record: only the witness may appear.
  EXPECT_EQ(opened_after_refusals("https://example.com/last", app),
            std::vector<std::string>{"https://example.com/last"});
}

TEST(OpenerOpenUrl, TheProgramsCapabilityGrantsWebMailAndTelephoneAddresses) {
  handler().clear();
  TestApp app = make_app(Json{{"open", true}});
  for (const char* url : {"http://example.com/", "https://example.com/a?b=%2F#c", "mailto:someone@example.com",
                          "tel:+44123", "HTTPS://example.com/upper"}) {
    // The uppercase "HTTPS:" address is accepted like the lowercase ones.
    auto answer = app.invoke("plugin:opener|open_url", Json{{"url", url}});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << url << ": " << answer->value;
  }
  // The scheme reaches the handler in lower case, the rest as the page wrote it.
  EXPECT_EQ(handler().opened(5),
            (std::vector<std::string>{"http://example.com/", "https://example.com/a?b=%2F#c",
                                      "https://example.com/upper", "mailto:someone@example.com", "tel:+44123"}));
}

TEST(OpenerOpenUrl, ScopeValuesOfTheCapabilityReplaceTheDefaultsAndDenialsWin) {
  handler().clear();
  // Starts from the program's capability and replaces only the opener's allowed and denied scopes.
  host::ResolvedCapability capability = build_access_authority()->capability();
  capability.global_scopes["opener"] = {Json{{"url", "https://docs.example.com/*"}}};
  capability.global_denied_scopes["opener"] = {Json{{"url", "https://docs.example.com/private/*"}}};
  TestApp app = make_app(Json{{"open", true}}, std::make_shared<host::AccessAuthority>(capability));
  ASSERT_FALSE(app.build_error()) << *app.build_error();
  // The replacement scope drops the default web and mail addresses. The private path matches the
  // allowed pattern too, and is still refused because the denial takes precedence.
  for (const char* refused : {"https://example.com/", "mailto:someone@example.com", "https://docs.example.com/private/x"}) {
    EXPECT_NE(refusal(app, "plugin:opener|open_url", Json{{"url", refused}}).find("outside"), std::string::npos)
        << refused;
  }
  EXPECT_EQ(opened_after_refusals("https://docs.example.com/guide", app),
            std::vector<std::string>{"https://docs.example.com/guide"});

  // A scope value without a text "url" is rejected when the application is built, not when a call
  // arrives.
  capability.global_scopes["opener"] = {Json{{"path", "$HOME/**"}}};
  TestApp broken = make_app(Json{{"open", true}}, std::make_shared<host::AccessAuthority>(capability));
  ASSERT_TRUE(broken.build_error());
  EXPECT_NE(broken.build_error()->find("is not an object with a text \"url\""), std::string::npos)
      << *broken.build_error();
}

TEST(ShellOpen, RefusesAddressesHoldingControlCharacters) {
  handler().clear();
  TestApp app = make_app(Json{{"open", true}});
  // The cases include a line break followed by a second address, an embedded NUL, a CR LF header
  // injection into a mailto address, an ESC (\x1b) and the C1 control \xc2\x9b. Each is refused
  // with the same text, whichever the character.
  for (const std::string& address :
       {std::string("https://example.com/\nfile:///etc/passwd"), std::string("https://ab") + '\0' + "/etc/passwd",
        std::string("mailto:a@example.com\r\nBcc: x@example.com"), std::string("tel:12\x1b"),
        std::string("https://example.com/\xc2\x9b")}) {
    EXPECT_EQ(refusal(app, "plugin:shell|open", Json{{"path", address}}),
              "Refused to open an address that holds a control character")
        << address;
  }
  EXPECT_EQ(opened_after_refusals("https://example.com/after", app),
            std::vector<std::string>{"https://example.com/after"});
}

// A backtracking matcher recursed once per character and overflowed the stack from about
// 50,000; every length up to what a handler takes is matched, and a longer one is refused.
TEST(ShellOpen, LongAddressesAreMatchedAndOverLongOnesRefused) {
  handler().clear();
  TestApp app = make_app(Json{{"open", true}});
  ASSERT_FALSE(app.build_error()) << *app.build_error();
  const std::string head = "https://example.com/";
  // 60,024 bytes in total, past the length that overflowed the old matcher. `longest` is exactly
  // the 131,071-byte limit.
  const std::string long_address = head + std::string(60024 - head.size(), 'a');
  const std::string longest = head + std::string(131071 - head.size(), 'b');
  for (const std::string& address : {long_address, longest}) {
    auto answer = app.invoke("plugin:shell|open", Json{{"path", address}});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << address.size() << " bytes: " << answer->value;
  }
  // A long address the pattern rejects must also be matched to the end, not only accepted ones.
  // The refusal quotes the full address.
  const std::string unmatched = "ftp://" + std::string(60024, 'c');
  EXPECT_EQ(refusal(app, "plugin:shell|open", Json{{"path", unmatched}}),
            "Refused to open \"" + unmatched + "\": it does not match the allowed addresses");
  // One byte over the limit is refused by length, and the message gives both numbers.
  EXPECT_EQ(refusal(app, "plugin:shell|open", Json{{"path", longest + "b"}}),
            "Refused to open an address of 131072 bytes: the longest a handler takes is 131071");
  std::vector<std::string> expected = {long_address, longest};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(handler().opened(2), expected);
}

TEST(ShellOpen, AConfiguredPatternIsMatchedTheSameWay) {
  handler().clear();
  // The configured pattern is a regular expression, so its dots are escaped.
  TestApp app = make_app(Json{{"open", "^https://docs\\.example\\.com/"}});
  ASSERT_FALSE(app.build_error()) << *app.build_error();
  EXPECT_NE(refusal(app, "plugin:shell|open", Json{{"path", "https://example.com/"}}).find("does not match"),
            std::string::npos);
  auto opened = app.invoke("plugin:shell|open", Json{{"path", "https://docs.example.com/guide"}});
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->ok) << opened->value;
  EXPECT_EQ(handler().opened(1), std::vector<std::string>{"https://docs.example.com/guide"});
  // Look-arounds and back-references need a backtracking matcher, so such a pattern is refused
  // when the application is built.
  for (const char* pattern : {"^https://(?!evil)", "^(https)://\\1"}) {
    TestApp bad = make_app(Json{{"open", pattern}});
    ASSERT_TRUE(bad.build_error()) << pattern;
    EXPECT_NE(bad.build_error()->find("does not parse"), std::string::npos) << *bad.build_error();
  }
}

TEST(LinkScripts, ShellAndOpenerAddTheirLinkHandlersToEveryPage) {
  // Each plugin supplies exactly one page script, and that script calls the plugin's own command.
  auto shell = host::plugins::shell()->page_scripts();
  ASSERT_EQ(shell.size(), 1u);
  EXPECT_NE(shell[0].find("plugin:shell|open"), std::string::npos);
  auto opener = host::plugins::opener()->page_scripts();
  ASSERT_EQ(opener.size(), 1u);
  EXPECT_NE(opener[0].find("plugin:opener|open_url"), std::string::npos);
}
