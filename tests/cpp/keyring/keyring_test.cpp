// The keyring store against a real Secret Service: a private D-Bus session (no service
// activation, so nothing outside the test is reached) with gnome-keyring-daemon on a fresh,
// unlocked login keyring.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/plugins.hpp"
#include "host/testing.hpp"
#include "plugins/keyring.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using host::keyring::SecretStore;
using host::keyring::StoreError;

namespace {

// Shared by the global environment and every fixture; g_keyring is -1 when no keyring daemon runs.
std::unique_ptr<test_support::TempDir> g_temp;
fs::path g_root;
std::unique_ptr<test_support::Daemon> g_bus;
pid_t g_keyring = -1;

// Sends SIGTERM and reaps the child; resetting pid to -1 makes a second call, such as TearDown
// after a test already stopped the daemon, do nothing.
void stop(pid_t& pid) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

// Runs a command (on the test's own bus, through the environment) and answers its output.
std::string output_of(const std::string& command) {
  // Standard error is dropped, so only the command's standard output is searched.
  return test_support::command_output(command + " 2>/dev/null");
}

// Asks the bus daemon whether org.freedesktop.secrets has an owner, by finding "true" in the gdbus
// reply.
bool service_answers() {
  return output_of("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                   "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets")
             .find("true") != std::string::npos;
}

// A fresh keyring daemon on an empty data folder, unlocked with a password on its input.
void start_keyring() {
  // A new folder for each start, named by the steady clock, so every test begins with an empty
  // keyring; it is set before fork so the daemon inherits it.
  fs::path data = g_root / ("data-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(data);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  // The pipe carries the unlock password to the daemon's standard input.
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  g_keyring = fork();
  if (g_keyring == 0) {
    // In the child: the pipe's read end becomes standard input, both original ends are closed, and
    // output goes to /dev/null.
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
           nullptr);
    // Reached only when exec fails; _exit leaves the child without running the test process's exit
    // handlers.
    _exit(127);
  }
  close(in[0]);
  // 13 is the length of "test-password", written without a newline; closing the write end then
  // gives the daemon end of input.
  ASSERT_EQ(write(in[1], "test-password", 13), 13);
  close(in[1]);
  // Up to 100 tries 50 ms apart, about five seconds for the daemon to claim the name.
  for (int i = 0; i < 100 && !service_answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(service_answers()) << "gnome-keyring-daemon did not take the Secret Service name";
}

// Runs once for the whole binary: HOME and XDG_RUNTIME_DIR point into a temporary folder and a
// private bus is started. TearDown stops the keyring, then the bus, then removes the folder, so no
// daemon outlives its files.
class SecretServiceEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    g_temp = std::make_unique<test_support::TempDir>("keyring-test");
    g_root = g_temp->path();
    fs::create_directories(g_root / "run");
    // Owner-only access for the runtime folder.
    fs::permissions(g_root / "run", fs::perms::owner_all);
    setenv("HOME", g_root.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g_root / "run").c_str(), 1);
    // A session bus on a socket under /tmp whose policy lets any client send anywhere and own any
    // name, so the keyring daemon can take org.freedesktop.secrets.
    std::ofstream(g_root / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // --print-address=1 makes the daemon print its address on standard output, which first_line
    // reads.
    g_bus = std::make_unique<test_support::Daemon>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + (g_root / "bus.conf").string(), "--nofork", "--print-address=1"});
    const std::string& address = g_bus->first_line();
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    // Set in the environment, so gdbus, the keyring daemon and the store all reach this bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    stop(g_keyring);
    g_bus.reset();
    g_temp.reset();
  }
};

// Registered during static initialisation, before any test runs; googletest takes ownership of the
// environment.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SecretServiceEnv);

class KeyringStore : public ::testing::Test {
 protected:
  // Every test gets its own daemon on a fresh data folder.
  void SetUp() override { start_keyring(); }
  void TearDown() override { stop(g_keyring); }

  // Locks the default keyring as a screen lock would; unlocking again would need a prompt.
  static void lock_default() {
    // ReadAlias prints the default collection's object path inside its reply; the path is the text
    // between the first "'/" and the last quote, and "/" means no default is set.
    std::string path = output_of("gdbus call --session --dest org.freedesktop.secrets --object-path "
                                 "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.ReadAlias default");
    auto from = path.find("'/"), to = path.rfind('\'');
    ASSERT_NE(from, std::string::npos) << path;
    path = path.substr(from + 1, to - from - 1);
    ASSERT_NE(path, "/") << "no default keyring";
    std::string locked = output_of("gdbus call --session --dest org.freedesktop.secrets --object-path "
                                   "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock \"['" +
                                   path + "']\"");
    // Lock replies with the paths it locked, so finding the path there shows the lock took.
    ASSERT_NE(locked.find(path), std::string::npos) << locked;
  }

  // Records kept under the identifier "app.test.keyring".
  SecretStore store{"app.test.keyring", "Keyring test"};
};

TEST_F(KeyringStore, SetGetReplaceRemoveRoundTrip) {
  EXPECT_EQ(store.get("orquel_session"), std::nullopt);

  const std::string record = R"({"token":"t-1","user":{"email":"a@b.c","firstName":"Ånne"}})";
  store.set("orquel_session", record);
  EXPECT_EQ(store.get("orquel_session"), record);

  // Setting an existing name replaces its text.
  store.set("orquel_session", "second");
  EXPECT_EQ(store.get("orquel_session"), "second");

  store.remove("orquel_session");
  EXPECT_EQ(store.get("orquel_session"), std::nullopt);
  // Removing what is not there is not an error.
  EXPECT_NO_THROW(store.remove("orquel_session"));
}

TEST_F(KeyringStore, RecordsAreSeparatedByNameAndApplication) {
  SecretStore other{"app.other", "Other"};
  store.set("a", "mine-a");
  store.set("b", "mine-b");
  other.set("a", "theirs-a");
  EXPECT_EQ(store.get("a"), "mine-a");
  EXPECT_EQ(store.get("b"), "mine-b");
  EXPECT_EQ(other.get("a"), "theirs-a");
  EXPECT_EQ(other.get("b"), std::nullopt);
  // Removing from one application leaves the other's record of the same name.
  store.remove("a");
  EXPECT_EQ(other.get("a"), "theirs-a");
}

// Reads find nothing and writes fail, without prompting: the page then keeps its session for
// this run only and still takes a legacy record out of local storage.
TEST_F(KeyringStore, LockedKeyringFindsNothingAndRefusesWrites) {
  // A record exists before the lock, so the nullopt below comes from the lock, not from an empty
  // keyring.
  store.set("orquel_session", "kept");
  lock_default();
  EXPECT_THROW(store.set("orquel_session", "new"), StoreError);
  EXPECT_EQ(store.get("orquel_session"), std::nullopt);
}

TEST_F(KeyringStore, NoSecretServiceFindsNothingAndRefusesWrites) {
  // The bus keeps running but nothing owns the secrets name; unlike a missing record on a running
  // service, remove now throws.
  stop(g_keyring);
  EXPECT_EQ(store.get("orquel_session"), std::nullopt);
  EXPECT_THROW(store.set("orquel_session", "x"), StoreError);
  EXPECT_THROW(store.remove("orquel_session"), StoreError);
}

// The plugin as the page reaches it: commands get, set and remove with {name[, text]}.
class KeyringPlugin : public KeyringStore {
 protected:
  static host::AppContext context() {
    // The identifier set here is the one the plugin stores under, as the direct read in the first
    // plugin test checks.
    auto ctx = host::testing::context_allowing({"plugin:keyring|get", "plugin:keyring|set", "plugin:keyring|remove"});
    ctx.config.identifier = "app.test.plugin";
    ctx.config.product_name = "Plugin test";
    return ctx;
  }

  // Sends a call and runs the main loop until the worker's answer has come back.
  host::testing::Answer call(const std::string& command, host::Json args) {
    // send posts the call and await_answers runs the main loop until answers arrive; no answer is
    // a failure and an empty Answer is returned.
    auto answers = app.await_answers(app.send("plugin:keyring|" + command, std::move(args)));
    if (answers.empty()) {
      ADD_FAILURE() << "no answer to " << command;
      return {};
    }
    EXPECT_EQ(answers.size(), 1u);
    return answers.front();
  }

  static host::Builder builder() {
    host::Builder b;
    b.plugin(host::plugins::keyring());
    return b;
  }

  // Built with the fixture, before SetUp starts this test's keyring daemon.
  host::testing::TestApp app{builder(), context()};
};

TEST_F(KeyringPlugin, CommandsRoundTripAndAnswerNullForAMissingRecord) {
  // build_error is dereferenced only in the failure message.
  ASSERT_FALSE(app.build_error()) << *app.build_error();
  auto missing = call("get", {{"name", "orquel_session"}});
  EXPECT_TRUE(missing.ok);
  EXPECT_TRUE(missing.value.is_null());

  EXPECT_TRUE(call("set", {{"name", "orquel_session"}, {"text", "{\"token\":\"t\"}"}}).ok);
  auto found = call("get", {{"name", "orquel_session"}});
  EXPECT_TRUE(found.ok);
  EXPECT_EQ(found.value, "{\"token\":\"t\"}");
  // Stored under the application's identifier.
  EXPECT_EQ(SecretStore("app.test.plugin", "x").get("orquel_session"), "{\"token\":\"t\"}");

  EXPECT_TRUE(call("remove", {{"name", "orquel_session"}}).ok);
  EXPECT_TRUE(call("get", {{"name", "orquel_session"}}).value.is_null());
}

TEST_F(KeyringPlugin, BadArgumentsAndALockedKeyringAreRejectedWithText) {
  // Missing name, non-string name, empty name and set without text are each refused with a text
  // answer.
  for (const auto& [command, args] : std::vector<std::pair<std::string, host::Json>>{
           {"get", host::Json::object()},
           {"get", {{"name", 5}}},
           {"get", {{"name", ""}}},
           {"set", {{"name", "orquel_session"}}},
       }) {
    auto answer = call(command, args);
    EXPECT_FALSE(answer.ok) << command << " " << args.dump();
    EXPECT_TRUE(answer.value.is_string()) << answer.value.dump();
  }
  lock_default();
  auto refused = call("set", {{"name", "orquel_session"}, {"text", "x"}});
  EXPECT_FALSE(refused.ok);
  // Under a lock set fails with this exact text, while get below still succeeds with null.
  EXPECT_EQ(refused.value, "Keyring is locked");
  auto read = call("get", {{"name", "orquel_session"}});
  EXPECT_TRUE(read.ok) << read.value.dump();
  EXPECT_TRUE(read.value.is_null()) << read.value.dump();
}

TEST_F(KeyringPlugin, WithoutASecretServiceGetAnswersNullAndSetIsRefused) {
  // Set succeeds while the service runs; after stop, the read answers null rather than an error
  // and the write is refused with text naming the missing service.
  EXPECT_TRUE(call("set", {{"name", "orquel_session"}, {"text", "x"}}).ok);
  stop(g_keyring);
  auto read = call("get", {{"name", "orquel_session"}});
  EXPECT_TRUE(read.ok) << read.value.dump();
  EXPECT_TRUE(read.value.is_null()) << read.value.dump();
  auto write = call("set", {{"name", "orquel_session"}, {"text", "y"}});
  EXPECT_FALSE(write.ok);
  EXPECT_NE(write.value.get<std::string>().find("Secret Service unavailable"), std::string::npos) << write.value;
}

}  // namespace
