// The compiled-in record: it builds (its own constants parse, every host script it names is
// embedded, the capability resolves) and carries what the host and the page rely on; and the
// assembly that run() builds the application from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app_context.hpp"
#include "host/page_scripts.hpp"
#include "host/testing.hpp"
#include "plugins/updater/minisign.hpp"
#include "run.hpp"
#include "sidecar_state.hpp"
#include "test_support.hpp"

namespace {

const std::string kApiOrigin = std::string(ORQUEL_API_BASE_URL).substr(0, std::string(ORQUEL_API_BASE_URL).find('/', 8));

// The sources of a policy that name an address: everything but the directive names, keywords in
// quotes and data:.
std::set<std::string> outside_sources(const std::string& policy) {
  std::set<std::string> found;
  std::istringstream directives(policy);
  for (std::string directive; std::getline(directives, directive, ';');) {
    std::istringstream words(directive);
    std::string word;
    words >> word;  // the directive's name
    while (words >> word) {
      if (!word.starts_with('\'') && word != "data:") found.insert(word);
    }
  }
  return found;
}

TEST(AppContext, BuildsWithTheShippedConfiguration) {
  host::AppContext context = context_thread_body(frontend_asset_provider());
  const host::Config& config = context.config;

  EXPECT_EQ(config.product_name, "Orquel");
  EXPECT_EQ(config.version, ORQUEL_VERSION);
  EXPECT_EQ(config.identifier, "com.orquel.shell");
  EXPECT_EQ(context.package.name, "Orquel");
  EXPECT_EQ(context.package.description, "Orquel \u2014 AI-Native Operating Environment");

  ASSERT_EQ(config.windows.size(), 1u);
  const host::WindowSpec& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Orquel");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1200, 760));
  EXPECT_EQ(w.min_width, 960);
  EXPECT_EQ(w.min_height, 620);
  EXPECT_FALSE(w.max_width || w.max_height);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(config.security.global_api);
  ASSERT_TRUE(config.security.content_security_policy);
  EXPECT_EQ(outside_sources(*config.security.content_security_policy), std::set<std::string>{kApiOrigin});
  EXPECT_NE(config.security.content_security_policy->find("connect-src 'self' " + kApiOrigin + ";"), std::string::npos);

  std::vector<std::string> sections;
  for (const auto& [name, value] : config.plugins.items()) sections.push_back(name);
  EXPECT_EQ(sections, (std::vector<std::string>{"fs", "shell", "updater"}));
  EXPECT_EQ(config.plugins["fs"], host::Json::object());
  EXPECT_EQ(config.plugins["shell"], (host::Json{{"open", true}}));
  const auto& updater = config.plugins["updater"];
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().starts_with("https://"));
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with("/releases/latest/download/latest.json"));
  // The key is empty (no updates offered) or the Base64 of a minisign public-key file.
  ASSERT_TRUE(updater["pubkey"].is_string());
  const std::string key = updater["pubkey"];
  if (!key.empty()) {
    auto parsed = host::updater::parse_public_key(key);
    EXPECT_TRUE(std::holds_alternative<host::updater::MinisignKey>(parsed))
        << std::get<std::string>(parsed);
  }
  EXPECT_EQ(updater["userAgent"], "orquel-host-updater/1.0");

  EXPECT_EQ(context.package.version.to_string(), ORQUEL_VERSION);
  EXPECT_EQ(context.package.description.size(), 42u);  // the em dash is three bytes
  EXPECT_EQ(context.package.package_name, "orquel-shell");

  EXPECT_EQ(context.default_window_icon.rgba.size(), 1024u);
  EXPECT_EQ(context.default_window_icon.width, 16);
  bool opaque = false;
  for (std::size_t i = 3; i < 1024; i += 4) opaque |= context.default_window_icon.rgba[i] != 0;
  EXPECT_TRUE(opaque) << "the icon has no visible pixel";

  ASSERT_TRUE(context.authority);
  ASSERT_TRUE(context.assets);
  EXPECT_TRUE(context.assets->get("/index.html"));
}

// The version is declared once, in CMake's project(); the npm package files must say the same,
// or a release would carry two versions.
TEST(AppContext, NpmPackageFilesCarryTheProjectsVersion) {
  const std::string declared = ORQUEL_VERSION;
  ASSERT_TRUE(host::SemVer::parse(declared)) << declared;
  const auto json_of = [](const char* name) {
    return host::Json::parse(test_support::read_file(std::filesystem::path(ORQUEL_SOURCE_DIR) / name));
  };
  EXPECT_EQ(json_of("package.json")["version"], declared);
  const host::Json lock = json_of("package-lock.json");
  EXPECT_EQ(lock["version"], declared);
  EXPECT_EQ(lock["packages"][""]["version"], declared);
}

}  // namespace

namespace {

// The assembly that run() hands to the host, built as the host builds it.
TEST(Assembly, RegistersTheFivePluginsInOrderAfterTheHostsOwnWithTheSidecarStateAndCommands) {
  host::testing::TestApp app(program_builder(), context_thread_body(frontend_asset_provider()));
  ASSERT_FALSE(app.build_error()) << *app.build_error();
  EXPECT_EQ(app.plugin_names(), (std::vector<std::string>{"window", "event", "keyring", "shell", "fs", "opener", "updater",
                                             "process"}));
  EXPECT_TRUE(app.app().has_state<SidecarState>());
  auto status = app.invoke("sidecar_status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->ok);
  EXPECT_EQ(status->value, false);

  // The global API object first, then each plugin's script in registration order.
  std::vector<std::string> scripts;
  for (const char* name : {"10-api.js", "plugins/25-keyring.js", "plugins/23-shell.js", "plugins/20-fs.js",
                           "plugins/21-opener.js", "plugins/24-updater.js", "plugins/22-process.js"}) {
    auto text = host::page_script(name);
    ASSERT_TRUE(text) << name;
    scripts.emplace_back(*text);
  }
  EXPECT_EQ(app.global_api_scripts(), scripts);
  EXPECT_NE(scripts[0].find("__HOST__"), std::string::npos);
}

}  // namespace

namespace {

std::string shell_output(const std::string& command, int& status) {
  return test_support::command_output(command + " 2>&1", &status);
}

std::string base64_of(const std::string& text) {
  int status = 0;
  std::string quoted;
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  std::string out = shell_output("printf '%s' '" + quoted + "' | base64 -w0", status);
  return out;
}

// The same check the build runs when it is configured, run alone on each pair of settings.
TEST(UpdateSettings, ConfiguringRefusesAKeyThatIsNoMinisignPublicKeyAndAFeedThatIsNotHttps) {
  test_support::TempDir temp("orquel-settings");
  const auto& dir = temp.path();
  int status = 0;
  shell_output("cd '" + dir.string() + "' && minisign -G -W -p key.pub -s key.sec", status);
  ASSERT_EQ(status, 0) << "minisign could not make a key";
  auto read = [&](const char* name) { return test_support::read_file(dir / name); };
  const std::string pub = read("key.pub");
  const std::string key = base64_of(pub);
  const std::string comment = pub.substr(0, pub.find('\n') + 1);
  const std::string feed = "https://releases.example.com/releases/latest/download/latest.json";
  struct Case {
    const char* name;
    std::string key;
    std::string endpoint;
    const char* refusal;  // nothing: accepted
  } cases[] = {
      {"a minisign public key", key, feed, nullptr},
      {"no key", "", feed, nullptr},
      {"not Base64", "not base64!", feed, "it is not Base64"},
      {"Base64 of other text", base64_of("hello"), feed, "not an untrusted comment line and a key line"},
      {"the secret key file", base64_of(read("key.sec")), feed, "not an Ed25519 minisign key"},
      {"a short key line", base64_of(comment + "RWQ\n"), feed, "not an Ed25519 minisign key"},
      {"a plain-http feed", key, "http://releases.example.com/latest.json", "must be an https address"},
      {"a feed without a host", key, "https://", "must be an https address"},
  };
  for (const auto& c : cases) {
    std::string output = shell_output("cd '" + dir.string() + "' && cmake -DORQUEL_UPDATE_PUBKEY='" + c.key +
                                          "' -DORQUEL_UPDATE_ENDPOINT='" + c.endpoint + "' -P '" +
                                          ORQUEL_SOURCE_DIR + "/shell/config/check_update_settings.cmake'",
                                      status);
    if (c.refusal == nullptr) {
      EXPECT_EQ(status, 0) << c.name << ": " << output;
    } else {
      EXPECT_NE(status, 0) << c.name;
      // CMake wraps its messages: compare with the runs of blanks and line ends made one blank.
      std::string flat;
      for (char ch : output) {
        bool blank = ch == ' ' || ch == '\n';
        if (!blank || flat.empty() || flat.back() != ' ') flat += blank ? ' ' : ch;
      }
      EXPECT_NE(flat.find(c.refusal), std::string::npos) << c.name << ": " << output;
    }
  }
}

}  // namespace
