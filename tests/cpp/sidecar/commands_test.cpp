// The four host commands, called as the page calls them, against the real demonstration engine.
#include "commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

#include "sidecar_fixture.hpp"

namespace {

using namespace sidecar_test;
using host::Json;

// Each test gets a fresh engine folder, a fresh recording file and a fresh app. TearDown stops the
// sidecar through the state directly, so a failing assertion midway still leaves no engine
// running.
class SidecarCommands : public ::testing::Test {
 protected:
  void SetUp() override { install_engine(engine_dir.path()); }
  // However a test ends, its engine goes (a stopped one too).
  void TearDown() override { stop_sidecar(app.state()); }

  // Starts the engine with `scenario`, recording its input.
  void start(const std::string& scenario) {
    // The engine reads its steps and its recording path from these variables, so they must be set
    // while launch spawns it.
    ScopedEnv steps("ORQUEL_ENGINE_SCENARIO", scenario);
    ScopedEnv record("ORQUEL_ENGINE_RECORD", recorded.string());
    ASSERT_EQ(app.launch({engine_dir.path()}), std::nullopt);
  }
  // The engine writes its recording on its own schedule, so this polls until at least `bytes` are
  // there and then rereads. It can return more than `bytes`; tests compare the whole text to catch
  // extra writes.
  std::string record_once_it_holds(size_t bytes) {
    eventually([&] { return read_file(recorded).size() >= bytes; });
    return read_file(recorded);
  }
  host::testing::Answer send(Json payload) { return app.invoke("send_to_sidecar", {{"payload", payload}}); }
  // Precondition: a sidecar is stored, that is, start() has succeeded and no stop has run since.
  pid_t sidecar_pid() {
    auto slots = app.state().lock();
    return (*slots)->child->pid();
  }

  // engine_dir and work are declared before recorded, which is built from work; declaring it first
  // would read an unconstructed TempDir.
  TempDir engine_dir, work;
  fs::path recorded = work / "input.txt";
  // Declared last, so it is destroyed before the folders it uses.
  SidecarApp app;
};

// "b\r\n" already ends in a line feed, so it gets none added; the empty payload becomes a bare
// line feed.
TEST_F(SidecarCommands, PayloadGetsOneLineFeedUnlessItEndsInOne) {
  start("serve");
  for (const char* payload : {"{}", "a\n", "", "b\r\n", "{\"k\":\"v\"}"}) {
    auto answer = send(payload);
    EXPECT_TRUE(answer.ok) << payload << ": " << answer.value;
    EXPECT_EQ(answer.value, nullptr);
  }
  // 19 = 3 ("{}\n") + 2 ("a\n") + 1 ("\n") + 3 ("b\r\n") + 10 (the 9-character object plus "\n").
  EXPECT_EQ(record_once_it_holds(19), "{}\na\n\nb\r\n{\"k\":\"v\"}\n");
  EXPECT_TRUE(app.invoke("stop_sidecar").ok);
}

TEST_F(SidecarCommands, ArgumentErrorsWriteNothing) {
  start("serve");
  auto numeric = send(42);
  EXPECT_FALSE(numeric.ok);
  // rfind(prefix, 0) == 0 is a starts-with test; the text after the prefix is the parser's own
  // detail and is not pinned.
  EXPECT_EQ(numeric.value.get<std::string>().rfind("invalid args `payload` for command `send_to_sidecar`: ", 0), 0u)
      << numeric.value;
  auto missing = app.invoke("send_to_sidecar", {{"text", "{}"}});
  EXPECT_EQ(missing.value.get<std::string>().rfind("invalid args `payload` for command `send_to_sidecar`: ", 0), 0u)
      << missing.value;
  auto url = app.invoke("open_external", {{"url", Json::array()}});
  EXPECT_EQ(url.value.get<std::string>().rfind("invalid args `url` for command `open_external`: ", 0), 0u)
      << url.value;
  // The recording then holds exactly "last\n" (5 bytes), which shows that none of the rejected
  // calls wrote anything before it.
  EXPECT_TRUE(send("last").ok);
  EXPECT_EQ(record_once_it_holds(5), "last\n");
  app.invoke("stop_sidecar");
}

TEST_F(SidecarCommands, NamesMatchExactlyAndCaseCounts) {
  start("serve");
  for (const char* name : {"send_to_sidecarx", "Send_to_sidecar", "SEND_TO_SIDECAR", "send_to_sidecar ", "sidecar_Status"}) {
    auto answer = app.invoke(name, {{"payload", "{}"}});
    EXPECT_FALSE(answer.ok) << name;
    // Every miss is refused, and each refusal names the exact string that was asked for, trailing
    // space and case included.
    EXPECT_NE(answer.value.dump().find(name), std::string::npos) << "the host's text names the command: " << answer.value;
  }
  EXPECT_TRUE(send("only this").ok);
  // 10 bytes: "only this" plus the added line feed. Nothing from the misnamed calls comes before
  // it.
  EXPECT_EQ(record_once_it_holds(10), "only this\n");
  app.invoke("stop_sidecar");
}

TEST_F(SidecarCommands, WithoutSidecarNothingRuns) {
  // Without a launch, send answers with this text, status is false, and stop succeeds with null
  // however often it is called.
  EXPECT_EQ(send("{}").value, "Sidecar is not running");
  EXPECT_EQ(app.invoke("sidecar_status").value, false);
  for (int i = 0; i < 2; ++i) {
    auto stopped = app.invoke("stop_sidecar");
    EXPECT_TRUE(stopped.ok);
    EXPECT_EQ(stopped.value, nullptr);
  }
}

TEST_F(SidecarCommands, StopTwiceEmptiesTheStateAndThePageHearsTheEndOnce) {
  start("serve");
  EXPECT_EQ(app.invoke("sidecar_status").value, true);
  for (int i = 0; i < 2; ++i) {
    auto stopped = app.invoke("stop_sidecar");
    EXPECT_TRUE(stopped.ok);
    EXPECT_EQ(stopped.value, nullptr);
  }
  EXPECT_EQ(app.invoke("sidecar_status").value, false);
  EXPECT_EQ(send("{}").value, "Sidecar is not running");
  // Two stops still give the page one exit notice, so the second stop must find the state empty
  // and do nothing.
  EXPECT_EQ(app.events_until_exit(), std::vector<std::string>{exit_notice()});
}

TEST_F(SidecarCommands, SidecarThatEndedByItselfStaysStoredWithAClosedPipe) {
  start("print {\"bye\":1}\nexit 3");
  app.events_until_exit();
  // The exit notice can reach the page before status sees the child end, hence the polling.
  ASSERT_TRUE(eventually([&] { return app.invoke("sidecar_status").value == false; }));
  EXPECT_EQ(app.invoke("sidecar_status").value, false) << "an ended child stays ended";
  auto answer = send("{}");
  EXPECT_FALSE(answer.ok);
  // The child stays stored with its input pipe, whose reader is gone; the write fails with the
  // system's EPIPE text. The host keeps running.
  EXPECT_EQ(answer.value, "Broken pipe (os error 32)");
  // Only an explicit stop clears the stored child; the next send then sees no sidecar.
  EXPECT_EQ(app.invoke("stop_sidecar").value, nullptr);
  EXPECT_EQ(send("{}").value, "Sidecar is not running");
}

// The "silent" engine never reads its input. The test fills the pipe to its kernel capacity
// (F_GETPIPE_SZ) and checks that the first send that finds no room times out instead of blocking.
TEST_F(SidecarCommands, SidecarThatStopsReadingMakesTheWriteFailInsteadOfHanging) {
  start("silent");
  int input_fd = -1;
  {
    auto slots = app.state().lock();
    input_fd = (*slots)->input->fd();
  }
  const long capacity = ::fcntl(input_fd, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // Sends succeed while the pipe has room, however long the sidecar has not read; the first one
  // that finds it full fails after the bound without progress.
  const std::string chunk(1000, 'x');
  long taken = 0;
  host::testing::Answer small;
  for (;;) {
    small = send(chunk);
    if (!small.ok) break;
    // Each send costs the chunk plus the added line feed: 1001 bytes. With a 65536-byte pipe, 65
    // sends fit (65065 bytes) and the 66th finds only 471 bytes of room.
    taken += static_cast<long>(chunk.size()) + 1;
    ASSERT_LE(taken, capacity) << "more was taken than the pipe holds";
  }
  EXPECT_EQ(small.value, "Sidecar is not reading its input");
  // A send that fails before half the capacity is used would show a bound that counts time, not
  // lack of progress.
  EXPECT_GE(taken, capacity / 2) << "a send failed while the pipe still had room";
  // Far more than a pipe holds, behind the rest of the message that failed: it must give up once
  // nothing drains for the bound.
  auto answer = send(std::string(4 << 20, 'x'));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Sidecar is not reading its input");
  // The main loop goes on answering.
  EXPECT_EQ(app.invoke("sidecar_status").value, true);
  EXPECT_EQ(app.invoke("stop_sidecar").value, nullptr);
}

// SIGSTOP freezes the engine, so a 1 MiB message can only be part-written. test_app().send queues
// a call without running it; run_jobs runs the queued work and returns.
TEST_F(SidecarCommands, AStalledSidecarHoldsNeitherTheWindowNorTheNextMessage) {
  start("serve");
  const pid_t pid = sidecar_pid();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  auto& calls = app.test_app();
  // Far more than the pipe holds: the sidecar takes the first part, then nothing.
  const std::string cut(1 << 20, 'c');
  const auto cut_id = calls.send("send_to_sidecar", {{"payload", cut}});
  const auto unwritten_id = calls.send("send_to_sidecar", {{"payload", "never written"}});
  calls.run_jobs();
  // The cut message is still unanswered after run_jobs, so its write runs off the main loop.
  EXPECT_FALSE(app.answered(cut_id)) << "the main loop waited for the write";
  EXPECT_EQ(app.invoke("sidecar_status").value, true) << "the main loop answers meanwhile";
  auto failed = app.answer(cut_id, "send_to_sidecar");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "Sidecar is not reading its input");
  // The message queued behind the stalled one fails with the same text and is never written, as
  // the final recording shows.
  EXPECT_EQ(app.answer(unwritten_id, "send_to_sidecar").value, "Sidecar is not reading its input");

  // Sent while the rest of the cut message still waits: it goes after that rest, whole.
  const auto later_id = calls.send("send_to_sidecar", {{"payload", "{\"later\":1}"}});
  calls.run_jobs();
  // The engine resumes only after the later send is queued, so that send must wait behind the rest
  // of the cut message.
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  auto later = app.answer(later_id, "send_to_sidecar");
  EXPECT_TRUE(later.ok) << later.value;
  EXPECT_EQ(later.value, nullptr);
  const std::string expected = cut + "\n{\"later\":1}\n";
  std::string seen = record_once_it_holds(expected.size());
  EXPECT_EQ(seen.size(), expected.size());
  // On failure only the first and last 40 bytes of the 1 MiB recording are printed.
  EXPECT_TRUE(seen == expected) << "the sidecar read: " << seen.substr(0, 40) << "... " << seen.substr(seen.size() - std::min<size_t>(seen.size(), 40));
  EXPECT_TRUE(send("{}").ok) << "sends go on as before";
  EXPECT_EQ(app.invoke("stop_sidecar").value, nullptr);
}

// A send stuck on a stopped engine is answered by the stop with "not running" rather than left
// pending, and the page still hears one exit notice.
TEST_F(SidecarCommands, StopAnswersAMessageThatWaitsForAStalledSidecar) {
  start("serve");
  const pid_t pid = sidecar_pid();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const auto id = app.test_app().send("send_to_sidecar", {{"payload", std::string(1 << 20, 'x')}});
  app.test_app().run_jobs();
  EXPECT_EQ(app.invoke("stop_sidecar").value, nullptr);
  auto waiting = app.answer(id, "send_to_sidecar");
  EXPECT_FALSE(waiting.ok);
  EXPECT_EQ(waiting.value, "Sidecar is not running");
  EXPECT_EQ(app.events_until_exit(), std::vector<std::string>{exit_notice()});
}

// The test reaps the child itself, so stop's own wait fails. Stop must still answer null and empty
// the state.
TEST_F(SidecarCommands, AWaitThatFailsIsIgnoredAndTheStopAnswersNull) {
  start("serve");
  const pid_t pid = sidecar_pid();
  // Another reaper in the process takes the child first, so the command's own wait fails.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  auto stopped = app.invoke("stop_sidecar");
  EXPECT_TRUE(stopped.ok) << stopped.value;
  EXPECT_EQ(stopped.value, nullptr);
  EXPECT_EQ(app.invoke("sidecar_status").value, false);
  EXPECT_EQ(send("{}").value, "Sidecar is not running");
}

// A zero timeout usually expires before the killed child ends. Up to 5 attempts are made, since
// the child can end in time and stop then succeeds. A zombie keeps its /proc entry, so the missing
// /proc/<pid> shows the child was reaped even after the timeout.
TEST_F(SidecarCommands, AKilledSidecarIsReapedEvenWhenTheWaitTimesOut) {
  // No time at all to end in: the wait times out, and the child must still not stay a zombie.
  bool timed_out = false;
  for (int attempt = 0; attempt < 5 && !timed_out; ++attempt) {
    start("serve");
    const pid_t pid = sidecar_pid();
    // Called directly rather than through invoke, because only this entry takes the timeout.
    host::Result result = stop_sidecar(app.state(), std::chrono::milliseconds(0));
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }))
        << "process " << pid << " is left behind";
    if (result.ok()) continue;  // it ended in no time at all; try again
    timed_out = true;
    // The zero-millisecond bound shows up as "0 seconds" in the message.
    EXPECT_EQ(result.value(), "Sidecar did not end within 0 seconds after it was killed");
    EXPECT_EQ(app.invoke("sidecar_status").value, false);
    EXPECT_EQ(send("{}").value, "Sidecar is not running");
  }
  EXPECT_TRUE(timed_out) << "the wait never timed out";
}

TEST_F(SidecarCommands, PoisonedLockRefusesTheSidecarCommandsWhileOutputFlows) {
  start("print {\"before\":1}\nserve\nsleep 300\nprint {\"after\":1}");
  // With the state lock poisoned, each of the three sidecar commands answers with the fixed poison
  // text. Output from the engine still reaches the page, and nothing reaches its input.
  poison(app.state());
  for (const char* name : {"send_to_sidecar", "stop_sidecar", "sidecar_status"}) {
    auto answer = app.invoke(name, {{"payload", "{}"}});
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, "poisoned lock: another task failed inside") << name;
  }
  ASSERT_TRUE(eventually([&] { return app.sidecar_events().size() == 2; }));
  EXPECT_EQ(app.sidecar_events(), (std::vector<std::string>{"{\"before\":1}", "{\"after\":1}"}));
  EXPECT_EQ(read_file(recorded), "") << "nothing reached the engine";
}

// The system's handler for web addresses, in a home of the test's own: a program that records
// each address it is given.
class OpenExternal : public ::testing::Test {
 protected:
  // Builds a browser of the test's own: a script that appends its first argument to opened.txt, a
  // desktop entry that declares it for http and https, and a mimeapps.list that makes it the
  // default for both.
  void SetUp() override {
    fs::create_directories(home / ".local/share/applications");
    fs::create_directories(home / ".config");
    fs::create_directories(home / "no-system-data");
    write_file(home / "record-url", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    // owner_all (0700) makes the script executable for the launcher.
    fs::permissions(home / "record-url", fs::perms::owner_all);
    write_file(home / ".local/share/applications/orquel-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + (home / "record-url").string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    write_file(home / ".config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=orquel-test-browser.desktop\n"
               "x-scheme-handler/https=orquel-test-browser.desktop\n");
  }

  // Declaration order matters: home and opened come from dir, and every ScopedEnv is set before
  // app is built and restored after app is destroyed. The system data and config folders point at
  // an empty folder, so no installed browser is found.
  TempDir dir;
  fs::path home = dir.path();
  fs::path opened = home / "opened.txt";
  ScopedEnv env_home{"HOME", home.string()};
  ScopedEnv env_data{"XDG_DATA_HOME", (home / ".local/share").string()};
  ScopedEnv env_config{"XDG_CONFIG_HOME", (home / ".config").string()};
  ScopedEnv env_data_dirs{"XDG_DATA_DIRS", (home / "no-system-data").string()};
  ScopedEnv env_config_dirs{"XDG_CONFIG_DIRS", (home / "no-system-data").string()};
  SidecarApp app;
};

TEST_F(OpenExternal, HandsWebAddressesToTheSystemHandlerAndRefusesOthers) {
  // Refused: paths, other schemes, no host, empty, and any control character (line feed, NUL, tab,
  // DEL, the UTF-8 C1 character U+0085). The error quotes the input verbatim.
  for (const std::string& refused :
       {std::string("/etc/passwd"), std::string("file:///etc/passwd"), std::string("mailto:someone@example.com"),
        std::string("javascript:alert(1)"), std::string("example.com"), std::string("https:no-host"),
        std::string("http://"), std::string(""), std::string("https://example.com/\nfile:///etc/passwd"),
        std::string("https://example.com/") + '\0' + "x", std::string("https://exa\tmple.com/"),
        std::string("https://example.com/\x7f"), std::string("https://example.com/\xc2\x85")}) {
    auto answer = app.invoke("open_external", {{"url", refused}});
    EXPECT_FALSE(answer.ok) << refused;
    EXPECT_EQ(answer.value, std::string("open_external opens only absolute http and https addresses, not \"") +
                                refused + "\"");
  }
  for (const char* url : {"https://example.com/docs?q=1", "HTTP://EXAMPLE.COM/"}) {
    auto answer = app.invoke("open_external", {{"url", url}});
    EXPECT_TRUE(answer.ok) << url << ": " << answer.value;
    EXPECT_EQ(answer.value, nullptr);
  }
  auto lines = [&] {
    std::string seen = read_file(opened);
    return std::count(seen.begin(), seen.end(), '\n');
  };
  ASSERT_TRUE(eventually([&] { return lines() >= 2; })) << read_file(opened);
  // Launches run asynchronously, so a refused address that was wrongly launched could still be
  // written after the two accepted ones appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a late refused launch would show now
  std::string seen = read_file(opened);
  EXPECT_NE(seen.find("https://example.com/docs?q=1\n"), std::string::npos) << seen;
  // Only the tail is searched, because the handler may rewrite the host's case.
  EXPECT_NE(seen.find("EXAMPLE.COM/\n"), std::string::npos) << seen;
  EXPECT_EQ(lines(), 2) << seen;
}

}  // namespace
