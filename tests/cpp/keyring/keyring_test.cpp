// The keyring store against a real Secret Service: a private D-Bus session (no service
// activation, so nothing outside the test is reached) with gnome-keyring-daemon on a fresh,
// unlocked login keyring.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "plugins/keyring.hpp"

namespace fs = std::filesystem;
using host::keyring::SecretStore;
using host::keyring::StoreError;

namespace {

fs::path g_root;
pid_t g_bus = -1;
pid_t g_keyring = -1;

std::string read_line(int fd) {
  std::string out;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') out += c;
  return out;
}

void stop(pid_t& pid) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

bool service_answers() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// A fresh keyring daemon on an empty data folder, unlocked with a password on its input.
void start_keyring() {
  fs::path data = g_root / ("data-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(data);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  g_keyring = fork();
  if (g_keyring == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
           nullptr);
    _exit(127);
  }
  close(in[0]);
  ASSERT_EQ(write(in[1], "test-password", 13), 13);
  close(in[1]);
  for (int i = 0; i < 100 && !service_answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(service_answers()) << "gnome-keyring-daemon did not take the Secret Service name";
}

class SecretServiceEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/keyring-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    g_root = tmpl;
    fs::create_directories(g_root / "run");
    fs::permissions(g_root / "run", fs::perms::owner_all);
    setenv("HOME", g_root.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g_root / "run").c_str(), 1);
    std::ofstream(g_root / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    g_bus = fork();
    if (g_bus == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::string config = "--config-file=" + (g_root / "bus.conf").string();
      execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string address = read_line(out[0]);
    close(out[0]);
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    stop(g_keyring);
    stop(g_bus);
    std::error_code ec;
    fs::remove_all(g_root, ec);
  }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SecretServiceEnv);

class KeyringStore : public ::testing::Test {
 protected:
  void SetUp() override { start_keyring(); }
  void TearDown() override { stop(g_keyring); }

  static void lock_default() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr);
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
  }

  SecretStore store{"app.test.keyring", "Keyring test"};
};

TEST_F(KeyringStore, SetGetReplaceRemoveRoundTrip) {
  EXPECT_EQ(store.get("orquel_session"), std::nullopt);

  const std::string record = R"({"token":"t-1","user":{"email":"a@b.c","firstName":"Ånne"}})";
  store.set("orquel_session", record);
  EXPECT_EQ(store.get("orquel_session"), record);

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
  store.remove("a");
  EXPECT_EQ(other.get("a"), "theirs-a");
}

TEST_F(KeyringStore, LockedKeyringFailsWritesAndReadsWithoutPrompting) {
  store.set("orquel_session", "kept");
  lock_default();
  EXPECT_THROW(store.set("orquel_session", "new"), StoreError);
  EXPECT_THROW(store.get("orquel_session"), StoreError);
}

TEST_F(KeyringStore, NoSecretServiceIsAnError) {
  stop(g_keyring);
  EXPECT_THROW(store.get("orquel_session"), StoreError);
  EXPECT_THROW(store.set("orquel_session", "x"), StoreError);
  EXPECT_THROW(store.remove("orquel_session"), StoreError);
}

}  // namespace
