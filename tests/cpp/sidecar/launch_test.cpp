// Finding and starting the sidecar, and its error log.
#include "sidecar_launch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/app_data.hpp"
#include "sidecar_fixture.hpp"

namespace {

using namespace sidecar_test;
using Paths = std::vector<fs::path>;

// From these cases: the executable's folder comes first, then the resource folder, then the
// resource folder's parent. Paths are not normalized and duplicates are kept. Either input may be
// absent; with both at the root, only one "/" comes back.
TEST(SidecarSearch, CandidateFoldersKeepOrderAndDuplicates) {
  EXPECT_EQ(sidecar_candidate_folders(fs::path("/app/orquel"), fs::path("/app")), (Paths{"/app", "/app", "/"}));
  EXPECT_EQ(sidecar_candidate_folders(fs::path("/opt/o/bin/orquel"), fs::path("/opt/o/bin/../share/orquel")),
            (Paths{"/opt/o/bin", "/opt/o/bin/../share/orquel", "/opt/o/bin/../share"}));
  EXPECT_EQ(sidecar_candidate_folders(std::nullopt, fs::path("/res")), (Paths{"/res", "/"}));
  EXPECT_EQ(sidecar_candidate_folders(fs::path("/app/orquel"), std::nullopt), (Paths{"/app"}));
  EXPECT_EQ(sidecar_candidate_folders(fs::path("/"), fs::path("/")), (Paths{"/"})) << "the root has no parent";
  EXPECT_EQ(sidecar_file_name(), "sidecar_bridge");
}

// Both folders hold an engine; the first one listed is used, and exactly one diagnostic line with
// its full path goes to stderr.
TEST(SidecarSearch, FoundBesideTheExecutableIsReportedWithItsFullPath) {
  TempDir first, second;
  fs::path engine = install_engine(first.path());
  install_engine(second.path());
  ScopedEnv scenario("ORQUEL_ENGINE_SCENARIO", "silent");
  SidecarApp app;
  testing::internal::CaptureStderr();
  auto failure = app.launch({first.path(), second.path()});
  std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(diagnostics, "[orquel] Found sidecar at: " + engine.string() + "\n");
  EXPECT_TRUE(app.invoke("sidecar_status").value.get<bool>());
  app.invoke("stop_sidecar");
}

TEST(SidecarSearch, NotFoundListsEveryFolderInOrderWithDuplicates) {
  TempDir dir;
  // A dangling link does not count as found, so the search goes on and the link's folder is
  // listed.
  fs::create_symlink(dir / "nowhere", dir / sidecar_file_name());  // a dangling link is no sidecar
  SidecarApp app;
  auto failure = app.launch({dir.path(), "/no/such", dir.path()});
  // Every searched folder is listed, joined by ", ", in order and with repeats. An empty list
  // leaves nothing after "Searched: ".
  EXPECT_EQ(failure, "Sidecar binary not found. Searched: " + dir.path().string() + ", /no/such, " +
                         dir.path().string());
  EXPECT_EQ(app.launch({}), "Sidecar binary not found. Searched: ");
  EXPECT_FALSE(app.invoke("sidecar_status").value.get<bool>());
  EXPECT_EQ(app.invoke("send_to_sidecar", {{"payload", "{}"}}).value, "Sidecar is not running");
}

// Finding only checks that the name exists, so a folder counts as found. Spawning it then fails
// with EACCES, which the message reports after the program path.
TEST(SidecarSearch, FolderOfThatNameCountsAsFoundAndThenFailsToStart) {
  TempDir dir;
  fs::create_directory(dir / sidecar_file_name());
  SidecarApp app;
  testing::internal::CaptureStderr();
  auto failure = app.launch({dir.path()});
  testing::internal::GetCapturedStderr();
  std::string program = (dir / sidecar_file_name()).string();
  EXPECT_EQ(failure, "Failed to spawn sidecar binary (" + program + "): Permission denied (os error 13)");
  EXPECT_FALSE(app.invoke("sidecar_status").value.get<bool>());
}

// The hook as the host runs it: the executable's folder and the resource folder come from the
// running program; without a sidecar there, one line tells of it and the hook still succeeds.
TEST(SidecarSearch, StartupHookReportsOneLineAndSucceeds) {
  // Builds the same list the hook searches, from the running test binary's folder; a real sidecar
  // there would make the hook succeed at launching instead.
  fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  if (fs::exists(exe_dir / sidecar_file_name())) GTEST_SKIP() << "a sidecar lies beside the test";
  SidecarApp app;
  testing::internal::CaptureStderr();
  auto hook = app.test_app().run_setup();
  std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_EQ(hook, std::nullopt);
  std::string searched = exe_dir.string();
  if (auto resources = app.app().resource_dir()) {
    searched += ", " + resources->string() + ", " + resources->parent_path().string();
  }
  EXPECT_EQ(diagnostics, "[orquel] Failed to start sidecar: Sidecar binary not found. Searched: " + searched + "\n");
}

TEST(SidecarLaunch, EngineInheritsOnlyItsThreeStandardStreams) {
  TempDir dir;
  install_engine(dir.path());
  // Open without O_CLOEXEC, so only the host's own closing of descriptors keeps it out of the
  // engine, which lists what it holds.
  int leaked = ::open("/dev/null", O_RDONLY);  // a host descriptor without close-on-exec
  ASSERT_GE(leaked, 0);
  ScopedEnv scenario("ORQUEL_ENGINE_SCENARIO", "list-fds");
  SidecarApp app;
  ASSERT_EQ(app.launch({dir.path()}), std::nullopt);
  auto events = app.events_until_exit();
  ::close(leaked);
  EXPECT_EQ(events, (std::vector<std::string>{"[0,1,2]", exit_notice()}));
}

// The launch spawns the engine but cannot store it. The unstored input pipe is closed, so the
// engine sees end of input and prints its farewell. The reader thread needs no lock, so both lines
// and the exit notice still reach the page.
TEST(SidecarLaunch, PoisonedLockLeavesStateEmptyButOutputStillReachesThePage) {
  TempDir dir;
  install_engine(dir.path());
  // Serves until its input ends: the host closing the unstored input pipe ends the engine.
  ScopedEnv scenario("ORQUEL_ENGINE_SCENARIO", "print {\"hello\":1}\nserve\nwait-eof\nprint {\"bye\":1}");
  SidecarApp app;
  poison(app.state());
  EXPECT_EQ(app.launch({dir.path()}), "poisoned lock: another task failed inside");
  auto events = app.events_until_exit();
  EXPECT_EQ(events, (std::vector<std::string>{"{\"hello\":1}", "{\"bye\":1}", exit_notice()}));
  for (const char* name : {"send_to_sidecar", "stop_sidecar", "sidecar_status"}) {
    auto answer = app.invoke(name, {{"payload", "{}"}});
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, "poisoned lock: another task failed inside") << name;
  }
}

// run_engine builds a fresh app for each run and waits until the exit notice is the last event, so
// the log is complete when the test reads it.
class SidecarLog : public ::testing::Test {
 protected:
  // Starts the engine with `scenario` and waits for it to end.
  void run_engine(const std::string& scenario) {
    ScopedEnv steps("ORQUEL_ENGINE_SCENARIO", scenario);
    SidecarApp app;
    ASSERT_EQ(app.launch({engine_dir.path()}), std::nullopt);
    auto events = app.events_until_exit();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), exit_notice());
    app.invoke("stop_sidecar");
  }
  void SetUp() override { install_engine(engine_dir.path()); }

  TempDir engine_dir, data;
};

TEST_F(SidecarLog, WrittenUnderTheApplicationDataFolderAndEmptiedOnEachStart) {
  ScopedEnv appdata("APPDATA", data.path().string());
  fs::path log = data.path() / "Orquel" / "Tamber" / "logs" / "sidecar_stderr.log";
  // The second text is shorter than the first, so any leftover of the first run would show if the
  // log were appended to or overwritten without truncation.
  run_engine("stderr first run, with a longer text\nprint {}");
  EXPECT_EQ(read_file(log), "first run, with a longer text\n");
  run_engine("stderr second\nprint {}");
  EXPECT_EQ(read_file(log), "second\n") << "the log is emptied, not appended to";
}

// The engine's error output can carry prompts, paths and keys: the log is the user's alone,
// whether it is made now or left by an earlier run with a wider mode.
TEST_F(SidecarLog, IsPrivateToTheUserWhetherNewOrLeftByAnEarlierRun) {
  // Umask 022 would give a plain new file 0644, so 0600 shows the mode is set on purpose. An
  // existing 0644 log is narrowed too. Folder modes are checked only when the run made them.
  const mode_t saved_umask = ::umask(022);
  struct Case {
    const char* name;
    bool earlier_log;  // folders 0755 and a log 0644 already there
  } cases[] = {{"made now", false}, {"left by an earlier run", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ScopedEnv appdata("APPDATA", (home / "data").string());
    const fs::path logs = home / "data/Orquel/Tamber/logs";
    if (c.earlier_log) {
      fs::create_directories(logs);
      write_file(logs / "sidecar_stderr.log", "an earlier run\n");
      fs::permissions(logs / "sidecar_stderr.log", fs::perms(0644));
    }
    run_engine("stderr this run\nprint {}");
    EXPECT_EQ(read_file(logs / "sidecar_stderr.log"), "this run\n");
    EXPECT_EQ(fs::status(logs / "sidecar_stderr.log").permissions(), fs::perms(0600));
    if (!c.earlier_log) {
      for (const fs::path& folder : {home / "data", home / "data/Orquel", home / "data/Orquel/Tamber", logs})
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700)) << folder;
    }
  }
  ::umask(saved_umask);
}

// The order is an absolute APPDATA, then XDG_DATA_HOME, then HOME/.local/share, then none.
TEST_F(SidecarLog, ApplicationDataFolderFallsBackToXdgThenHome) {
  ScopedEnv no_appdata("APPDATA", std::nullopt);
  {
    ScopedEnv xdg("XDG_DATA_HOME", (data / "xdg").string());
    EXPECT_EQ(sidecar_log_path(), data / "xdg/Orquel/Tamber/logs/sidecar_stderr.log");
    ScopedEnv relative_appdata("APPDATA", "relative/place");
    EXPECT_EQ(host::application_data_folder(), data / "xdg") << "a relative folder is not used";
  }
  ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", data.path().string());
  EXPECT_EQ(host::application_data_folder(), data / ".local/share");
  run_engine("stderr via home\nprint {}");
  EXPECT_EQ(read_file(data / ".local/share/Orquel/Tamber/logs/sidecar_stderr.log"), "via home\n");
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(host::application_data_folder(), std::nullopt);
}

// With no folder to be found, or with APPDATA naming a file, the log goes to the null device. The
// engine runs, its error text is not echoed to stderr, no failure is printed, and the file is left
// untouched.
TEST_F(SidecarLog, NullDeviceWhenNoFolderCanBeFoundOrMadeAndTheEngineStillRuns) {
  ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  {
    ScopedEnv no_appdata("APPDATA", std::nullopt);
    testing::internal::CaptureStderr();
    run_engine("stderr lost\nprint {\"ran\":1}");
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("lost"), std::string::npos);
  }
  write_file(data / "file", "a file where the folder would go");
  ScopedEnv appdata("APPDATA", (data / "file").string());
  testing::internal::CaptureStderr();
  run_engine("stderr lost too\nprint {\"ran\":2}");
  std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_EQ(diagnostics.find("Failed"), std::string::npos) << "no message: " << diagnostics;
  EXPECT_EQ(read_file(data / "file"), "a file where the folder would go");
}

}  // namespace
