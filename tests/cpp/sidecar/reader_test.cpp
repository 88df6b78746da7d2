// The reader on the real output of the demonstration engine, through a real pipe.
#include "sidecar_reader.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "sidecar_fixture.hpp"
#include "sidecar_process.hpp"

namespace {

using namespace sidecar_test;

// Gathers the two kinds of report that read_sidecar_output gives: each kept payload in arrival
// order, and the byte length of each dropped line.
struct ReaderOutput {
  std::vector<std::string> payloads;
  std::vector<size_t> dropped;  // the lengths of the lines dropped
};

// Runs the engine with `scenario` (its input already at its end) and collects what the reader
// hands on.
ReaderOutput read_engine_output(const std::string& scenario) {
  // Stays set until the function returns, so it covers the spawn below.
  ScopedEnv env("ORQUEL_ENGINE_SCENARIO", scenario);
  auto input = make_pipe();
  auto output = make_pipe();
  EXPECT_TRUE(input && output);
  std::string error;
  auto child = SidecarChild::spawn(engine_path(), input->read.get(), output->write.get(), STDERR_FILENO, error);
  EXPECT_TRUE(child) << error;
  // Drops the test's own ends of the input pipe, which leaves the engine's input at its end from
  // the start.
  input.reset();
  // The parent's copy of the write end must be closed before reading: while any write end stays
  // open, the read below would not see end of file after the engine exits.
  output->write.reset();
  ReaderOutput seen;
  // Blocks until the engine's output ends, calling the first callback once per kept payload and
  // the second once per dropped line, with that line's length.
  read_sidecar_output(
      output->read.get(), [&](std::string text) { seen.payloads.push_back(std::move(text)); },
      [&](size_t bytes) { seen.dropped.push_back(bytes); });
  // Waits only if the spawn worked; a failed spawn has already been reported above.
  if (child) {
    EXPECT_EQ(child->wait_for(std::chrono::seconds(10)), SidecarChild::Wait::reaped);
  }
  return seen;
}

std::vector<std::string> reader_output(const std::string& scenario) { return read_engine_output(scenario).payloads; }

TEST(SidecarReader, LinesBecomeEventsOnlyWhenTheyAreOneJsonValue) {
  struct Case {
    const char* name;
    std::string scenario;
    std::vector<std::string> payloads;
  };
  // As the cases show, "print" ends its text with LF, while "raw" writes only what it is given,
  // with its backslash escapes turned into bytes.
  const Case cases[] = {
      {"CR LF ending", R"(raw {"id":"1","result":{}}\r\n)", {R"({"id":"1","result":{}})"}},
      {"lone CR and empty lines", "raw \\r\\n\\n\\n\nprint 1", {"1"}},
      {"two CRs", R"(raw {"a":1}\r\r\n)", {R"({"a":1})"}},
      {"number and text payloads", "print 42\nprint \"hi\"", {"42", "\"hi\""}},
      {"two objects on one line", R"(print {"a":1}{"b":2})", {}},
      {"plain text between values", "print [1]\nprint starting engine...\nprint [2]", {"[1]", "[2]"}},
      {"last line without LF", R"(print {"a":1})" "\n" R"(raw {"end":true})", {R"({"a":1})", R"({"end":true})"}},
      {"invalid UTF-8 repaired", R"(raw "caf\xe9"\n)", {"\"caf\xEF\xBF\xBD\""}},
      {"byte-order mark", R"(raw \xef\xbb\xbf{"a":1}\n)" "\nprint [3]", {"[3]"}},
      {"LF inside the 8 KiB boundary", "repeat 8191 \\n\nprint 7", {"7"}},
  };
  for (const Case& c : cases) EXPECT_EQ(reader_output(c.scenario), c.payloads) << c.name;
}

// Whatever a line holds, it is dropped alone: the line after it always arrives.
TEST(SidecarReader, EveryRefusedLineIsDroppedAloneAndTheNextArrives) {
  const std::vector<std::string> refused = {
      "plain log text", R"({"a":)", R"({"a":1}{"b":2})", R"("unterminated)", R"([1,])", R"({"t":"\x01"})",
      R"(\xff\xfe{\x00)", R"("\\u12")", R"(\\ud83d)", "1e400", std::string(600, '[') + std::string(600, ']'),
  };
  std::string scenario;
  std::vector<std::string> expected;
  for (size_t i = 0; i < refused.size(); ++i) {
    // Each refused line ends with LF and is followed by a numbered print, so a refused line that
    // took its neighbour with it would show up as a missing index.
    scenario += "raw " + refused[i] + "\\n\nprint [" + std::to_string(i) + "]\n";
    expected.push_back("[" + std::to_string(i) + "]");
  }
  // The last line is left unended, so the reader meets a refused line that only end of file
  // closes.
  auto seen = read_engine_output(scenario + "raw {\"last\":");
  EXPECT_EQ(seen.payloads, expected);
  // Lengths are counted after the engine turns escapes into bytes, without the LF. For example,
  // R"({"t":"\x01"})" is 12 characters in the scenario but 9 bytes on the pipe: 6 for {"t":", 1
  // for the control byte and 2 for "}.
  const std::vector<size_t> lengths = {14, 5, 14, 13, 4, 9, 4, 6, 6, 5, 1200, 8};
  EXPECT_EQ(seen.dropped, lengths) << "one note per refused line, the unended last one too";
}

TEST(SidecarReader, LineOfSeveralMegabytesIsHeldWhole) {
  const size_t length = 6 * 1024 * 1024;
  // The first "raw" opens a string without LF, "repeat" adds the x's to the same line, and the
  // closing "raw" ends it. The last line repeats this pattern without a final LF.
  auto payloads = reader_output("raw {\"t\":\"\nrepeat " + std::to_string(length) +
                                " x\nraw \"}\\n\nprint {\"after\":1}\nraw {\"t\":\"\nrepeat 3000000 y\nraw \"}");
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[0], "{\"t\":\"" + std::string(length, 'x') + "\"}");
  EXPECT_EQ(payloads[1], "{\"after\":1}");
  // 8 is the 6 bytes of {"t":" plus the 2 of "}.
  EXPECT_EQ(payloads[2].size(), 3000000u + 8) << "a huge last line without LF still counts";
}

TEST(SidecarReader, NestingBombIsDroppedAndReadingGoesOn) {
  // A bare "print" ends each bomb line with an LF. The test passes only if both bombs are dropped
  // and the line after them still arrives.
  auto payloads = reader_output("repeat 1000000 [\nprint\nrepeat 100000 {\"a\":\nprint\nprint {\"ok\":true}");
  EXPECT_EQ(payloads, std::vector<std::string>{"{\"ok\":true}"});
}

// The whole road on the host: the reader thread's events, then exactly one exit notice.
TEST(SidecarReader, ExitNoticeComesOnceAfterAllLines) {
  TempDir dir;
  install_engine(dir.path());
  // "noise" is not JSON and must be dropped, while "raw [2]" has no LF and must still arrive.
  ScopedEnv scenario("ORQUEL_ENGINE_SCENARIO", "print {\"n\":1}\nprint noise\nraw [2]");
  SidecarApp app;
  ASSERT_EQ(app.launch({dir.path()}), std::nullopt);
  auto events = app.events_until_exit();
  EXPECT_EQ(events, (std::vector<std::string>{"{\"n\":1}", "[2]", exit_notice()}));
  // Waits a little longer to show that no event arrives after the exit notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(app.sidecar_events().size(), 3u) << "nothing after the exit notice";
}

TEST(SidecarReader, ALoneSurrogateReachesThePageAsTheReplacementCharacter) {
  TempDir dir;
  install_engine(dir.path());
  ScopedEnv scenario("ORQUEL_ENGINE_SCENARIO",
                     R"(print {"jsonrpc":"2.0","method":"stream_token","params":{"token":"half \\ud83d"}})");
  SidecarApp app;
  ASSERT_EQ(app.launch({dir.path()}), std::nullopt);
  auto events = app.events_until_exit();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(host::Json::parse(events[0])["params"]["token"], "half \xEF\xBF\xBD");
  EXPECT_EQ(events[1], exit_notice());
  app.invoke("stop_sidecar");
}

TEST(SidecarReader, EachDroppedLineIsOneLogLineThatDoesNotShowIt) {
  TempDir dir;
  install_engine(dir.path());
  // Both refused lines are 8 bytes: "not json", and {"half": with no LF. The empty line from the
  // bare "print" is also refused, but it gets no note.
  ScopedEnv scenario("ORQUEL_ENGINE_SCENARIO", "print not json\nprint\nprint {\"ok\":1}\nraw {\"half\":");
  SidecarApp app;
  // Capture starts before launch so that notes written by the reader's thread are caught.
  testing::internal::CaptureStderr();
  ASSERT_EQ(app.launch({dir.path()}), std::nullopt);
  auto events = app.events_until_exit();
  std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_EQ(events, (std::vector<std::string>{"{\"ok\":1}", exit_notice()}));
  const std::string dropped = "[orquel] Dropped a line of sidecar output that is not one JSON text (";
  EXPECT_NE(diagnostics.find(dropped + "8 bytes)\n" + dropped + "8 bytes)\n"), std::string::npos) << diagnostics;
  size_t notes = 0;
  for (size_t at = 0; (at = diagnostics.find("Dropped", at)) != std::string::npos; ++at) ++notes;
  EXPECT_EQ(notes, 2u) << "the empty line is no JSON text either, but not worth a note: " << diagnostics;
  // The note gives only a length, never the dropped text itself.
  EXPECT_EQ(diagnostics.find("not json"), std::string::npos) << diagnostics;
  app.invoke("stop_sidecar");
}

TEST(SidecarReader, ExitNoticeAlsoWhenStopSidecarKillsTheEngine) {
  TempDir dir;
  install_engine(dir.path());
  // "hang" keeps the engine alive, so the only way it ends is the stop below.
  ScopedEnv scenario("ORQUEL_ENGINE_SCENARIO", "print {\"up\":true}\nhang");
  SidecarApp app;
  ASSERT_EQ(app.launch({dir.path()}), std::nullopt);
  // Waiting for the first event makes sure the engine is up before it is stopped.
  ASSERT_TRUE(eventually([&] { return !app.sidecar_events().empty(); }));
  auto stopped = app.invoke("stop_sidecar");
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.value, nullptr);
  auto events = app.events_until_exit();
  EXPECT_EQ(events, (std::vector<std::string>{"{\"up\":true}", exit_notice()}));
}

}  // namespace

namespace {

// Whether process `pid` exists and has not ended (a zombie has ended).
bool running(pid_t pid) {
  // The state letter comes two bytes after the last ')' in the stat line, because the command name
  // in parentheses may itself hold ')' or spaces. An empty read has no ')', so it counts as not
  // running. The letters Z and X mark a process that has ended.
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z' &&
         stat[name_end + 2] != 'X';
}

// A sidecar, written as a shell script, that first starts `sleep 300` in the background: a child
// in its process group that shares its output.
class SidecarWithAChild : public ::testing::Test {
 protected:
  // Starts the script, which then runs `rest`.
  void start(const std::string& rest) {
    fs::path script = dir / sidecar_file_name();
    // The script writes the background sleep's process number to pid_file, announces itself with
    // one JSON line, then runs `rest`.
    write_file(script, "#!/bin/sh\nsleep 300 &\necho $! > '" + pid_file.string() + "'\necho '{\"up\":true}'\n" + rest);
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_EQ(app.launch({dir.path()}), std::nullopt);
    // The LF shows that the echo has finished, so the number read below is whole.
    ASSERT_TRUE(eventually([&] { return read_file(pid_file).find('\n') != std::string::npos; }))
        << "the script never noted its child";
    sleeper = std::stoi(read_file(pid_file));
  }
  // A failing test leaves no sleeper behind either.
  void TearDown() override {
    // The sleeper is killed only while it still runs as "sleep", so a process number that has
    // since been reused is left alone.
    stop_sidecar(app.state());
    if (sleeper > 0 && running(sleeper) && read_file("/proc/" + std::to_string(sleeper) + "/cmdline").starts_with("sleep")) {
      ::kill(sleeper, SIGKILL);
    }
  }

  TempDir dir;
  fs::path pid_file = dir / "child.pid";
  SidecarApp app;
  pid_t sleeper = -1;
};

TEST_F(SidecarWithAChild, StopEndsTheWholeGroupAndTheExitNoticeDoesNotWaitForTheChild) {
  // "wait" keeps the script alive as long as its sleeping child.
  start("wait\n");
  EXPECT_EQ(app.invoke("stop_sidecar").value, nullptr);
  EXPECT_EQ(app.events_until_exit(), (std::vector<std::string>{"{\"up\":true}", exit_notice()}));
  EXPECT_TRUE(eventually([&] { return !running(sleeper); })) << "the child " << sleeper << " still runs";
}

TEST_F(SidecarWithAChild, ASidecarThatEndsByItselfIsAnnouncedWhileItsChildRuns) {
  start("exit 0\n");
  EXPECT_EQ(app.events_until_exit(), (std::vector<std::string>{"{\"up\":true}", exit_notice()}));
  // The exit notice came even though the child still holds the shared output open.
  EXPECT_TRUE(running(sleeper)) << "the child was meant to outlive the sidecar";
  EXPECT_EQ(app.invoke("sidecar_status").value, false);
  // The sidecar is ended but not yet reaped, so its group's number is still its own.
  EXPECT_EQ(app.invoke("stop_sidecar").value, nullptr);
  EXPECT_TRUE(eventually([&] { return !running(sleeper); })) << "the child " << sleeper << " still runs";
}

}  // namespace
