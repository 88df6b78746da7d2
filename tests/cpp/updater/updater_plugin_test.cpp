// The updater plugin as the page calls it: the check's record, and the install with its progress
// messages on the page's channel, through the host's real routing.
#include <chrono>
#include <thread>
#include <utility>

#include "host/app.hpp"
#include "host/testing.hpp"
#include "plugins/updater/updater_plugin.hpp"
#include "updater_fixture.hpp"

using namespace host;
namespace ht = host::testing;

namespace {

// Adds to the fixture a way to call the plugin through a TestApp, and a way to build the updater
// as the program configures it.
class UpdaterPluginTest : public UpdaterFixture {
 protected:
  // Calls `key` and runs the loop until its answer arrives from the plugin's thread.
  ht::Answer call(ht::TestApp& app, const std::string& key, Json args) {
    // Returns the first answer. When none arrives, it records a failure and returns an empty
    // Answer, so the test goes on to its own checks.
    auto answers = app.await_answers(app.send(key, std::move(args)));
    if (!answers.empty()) return answers.front();
    ADD_FAILURE() << key << " was never answered";
    return {};
  }

  // What the program gives the updater: version 0.2.0, the feed `feed` signed with `pubkey`, its
  // user agent, the test CA, and `executable` as the file an install replaces.
  std::pair<Builder, AppContext> updater_parts(const std::string& feed, const std::string& pubkey,
                                               const fs::path& executable = {}) {
    updater::UpdaterOptions options;
    options.executable = executable;
    options.ca_file = (dir_ / "ca.pem").string();
    Builder builder;
    builder.plugin(updater::make_updater_plugin(options));
    // Grants the page the two updater commands these tests call.
    auto context = ht::context_allowing({"plugin:updater|check", "plugin:updater|download_and_install"});
    context.package.version = *SemVer::parse("0.2.0");
    // The endpoint list holds the single feed, and the pubkey text is passed on exactly as given,
    // even when empty.
    context.config.plugins["updater"] = {
        {"endpoints", {feed}}, {"pubkey", pubkey}, {"userAgent", "orquel-host-updater/1.0"}};
    return {std::move(builder), std::move(context)};
  }
};

TEST_F(UpdaterPluginTest, CheckThenInstallReportsProgressOnThePageChannel) {
  auto work = dir_ / "plugin";
  fs::create_directories(work);
  // A body over 200 kB, so the progress events have real chunks to add up.
  const std::string body = std::string("\x7f" "ELF", 4) + std::string(200000, 'r');
  write_file(work / "release.bin", body);
  const auto signature = sign(work / "release.bin");
  routes({{"/latest.json",
           {{"body", Json{{"version", "0.3.0"},
                          {"notes", "faster"},
                          {"platforms", {{"linux-x86_64", {{"url", url("/release.bin")}, {"signature", signature}}}}}}
                         .dump()}}},
          {"/release.bin", {{"file", (work / "release.bin").string()}}}});
  write_file(work / "orquel", "old");

  auto [builder, context] = updater_parts(url("/latest.json"), pubkey(), work / "orquel");
  ht::TestApp app(std::move(builder), std::move(context));
  ASSERT_FALSE(app.build_error()) << *app.build_error();

  // The record carries the offered and current versions, the notes as body, the whole manifest as
  // rawJson, and a rid naming the pending update.
  auto record = call(app, "plugin:updater|check", Json::object());
  ASSERT_TRUE(record.ok) << record.value.dump();
  EXPECT_EQ(record.value["version"], "0.3.0");
  EXPECT_EQ(record.value["currentVersion"], "0.2.0");
  EXPECT_EQ(record.value["body"], "faster");
  EXPECT_EQ(record.value["rawJson"]["notes"], "faster");
  EXPECT_NE(request_log().find("/latest.json\tapplication/json\torquel-host-updater/1.0\n"), std::string::npos)
      << request_log();

  // onEvent 7 is the page channel id that progress messages are sent to.
  auto installed = call(app, "plugin:updater|download_and_install", {{"rid", record.value["rid"]}, {"onEvent", 7}});
  ASSERT_TRUE(installed.ok) << installed.value.dump();
  EXPECT_EQ(read_file(work / "orquel"), body);

  std::vector<std::string> kinds;
  std::uint64_t received = 0;
  // Messages for channel 7 are arrays of "e", the channel id and an object whose payload holds the
  // event. The Progress chunk lengths must add up to the body size, 200004 here.
  for (const auto& message : app.page_messages()) {
    if (message[0] != "e" || message[1] != 7) continue;
    const auto& payload = message[2]["payload"];
    kinds.push_back(payload["event"]);
    if (payload["event"] == "Progress") received += payload["data"]["chunkLength"].template get<std::uint64_t>();
  }
  // At least three events: Started, one or more Progress, then Finished.
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "Started");
  EXPECT_EQ(kinds.back(), "Finished");
  EXPECT_EQ(received, body.size());

  // A rid that was never given out is refused with a plain message.
  auto unknown = call(app, "plugin:updater|download_and_install", {{"rid", 99}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "no pending update with this id");
}

// `levels` levels of arrays and objects in all: the manifest object, then nested arrays in `pad`.
std::string manifest_nested(int levels, const std::string& url) {
  // The object plus levels-1 arrays: for 512 levels that is 511 opening and 511 closing brackets,
  // which dump back as 1022 characters.
  const auto inner = static_cast<std::size_t>(levels - 1);
  return R"({"version":"0.3.0","url":")" + url + R"(","signature":"AA==","pad":)" + std::string(inner, '[') +
         std::string(inner, ']') + "}";
}

// A hostile feed can at worst fail the check: no nesting, however deep, ends the program.
TEST_F(UpdaterPluginTest, AManifestNestedPastTheBoundFailsTheCheckAndTheProgramRunsOn) {
  // 512 levels is the deepest manifest accepted. One more level, or 100000, must fail the check
  // with this text while the app keeps answering.
  const std::string too_deep = "the release manifest is nested deeper than 512 levels";
  struct Case {
    int levels;
    bool offered;
  } cases[] = {{512, true}, {513, false}, {100000, false}};
  auto [builder, context] = updater_parts(url("/nested.json"), pubkey());
  ht::TestApp app(std::move(builder), std::move(context));
  ASSERT_FALSE(app.build_error()) << *app.build_error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    routes({{"/nested.json", {{"body", manifest_nested(c.levels, url("/r"))}}}});
    auto answer = call(app, "plugin:updater|check", Json::object());
    EXPECT_EQ(answer.ok, c.offered);
    if (c.offered) {
      EXPECT_EQ(answer.value["version"], "0.3.0");
      EXPECT_EQ(answer.value["rawJson"]["pad"].dump().size(), 2u * (c.levels - 1)) << "kept whole";
    } else {
      EXPECT_EQ(answer.value, too_deep);
    }
  }
  // After the deep manifests, a shallow one is offered again, showing the plugin still works.
  routes({{"/nested.json", {{"body", manifest_nested(2, url("/r"))}}}});
  auto after = call(app, "plugin:updater|check", Json::object());
  ASSERT_TRUE(after.ok) << after.value.dump();
  EXPECT_EQ(after.value["version"], "0.3.0");
}

// The page keeps the record of its last check only; an earlier record is not kept for it.
TEST_F(UpdaterPluginTest, ANewOfferReplacesThePagesEarlierRecord) {
  auto work = dir_ / "replaced";
  fs::create_directories(work);
  const std::string body = std::string("\x7f" "ELF", 4) + std::string(100, 'r');
  write_file(work / "release.bin", body);
  routes({{"/latest.json",
           {{"body", Json{{"version", "0.3.0"}, {"url", url("/release.bin")}, {"signature", sign(work / "release.bin")}}
                         .dump()}}},
          {"/release.bin", {{"file", (work / "release.bin").string()}}}});
  write_file(work / "orquel", "old");
  auto [builder, context] = updater_parts(url("/latest.json"), pubkey(), work / "orquel");
  ht::TestApp app(std::move(builder), std::move(context));
  ASSERT_FALSE(app.build_error()) << *app.build_error();

  // Two checks of the same feed give two records with different rids, and only the second stays
  // pending.
  auto first = call(app, "plugin:updater|check", Json::object());
  auto second = call(app, "plugin:updater|check", Json::object());
  ASSERT_TRUE(first.ok && second.ok) << first.value.dump() << second.value.dump();
  ASSERT_NE(first.value["rid"], second.value["rid"]);

  // The earlier rid is refused and nothing is installed; the later rid then installs.
  auto stale = call(app, "plugin:updater|download_and_install", {{"rid", first.value["rid"]}});
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.value, "no pending update with this id");
  EXPECT_EQ(read_file(work / "orquel"), "old");
  auto installed = call(app, "plugin:updater|download_and_install", {{"rid", second.value["rid"]}});
  ASSERT_TRUE(installed.ok) << installed.value.dump();
  EXPECT_EQ(read_file(work / "orquel"), body);
}

// Threads of this process, from the kernel's list.
std::size_t thread_count() {
  // Counts the entries of /proc/self/task, one per thread.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

TEST_F(UpdaterPluginTest, AConfigurationWithoutAUserAgentStopsTheStartUp) {
  auto [builder, context] = updater_parts(url("/latest.json"), pubkey());
  // Removing userAgent makes building the app fail with the plugin's error, before any command
  // runs.
  context.config.plugins["updater"].erase("userAgent");
  ht::TestApp app(std::move(builder), std::move(context));
  ASSERT_TRUE(app.build_error());
  EXPECT_EQ(*app.build_error(), "failed to initialize plugin `updater`: `userAgent` must be a text");
}

TEST_F(UpdaterPluginTest, WithoutAKeyTheCheckOffersNothingAndAsksNoFeed) {
  routes({{"/offer.json",
           {{"body", Json{{"version", "0.3.0"}, {"url", url("/r")}, {"signature", "s"}}.dump()}}}});
  // An empty key, and a value not accepted as a key, both give "not configured". rfind at position
  // 0 checks that the answer starts with the text.
  for (const auto& [key, text] : std::vector<std::pair<std::string, std::string>>{
           {"", "updates are not configured: no public key"},
           {"bm90IGEga2V5", "updates are not configured: "},
       }) {
    auto [builder, context] = updater_parts(url("/offer.json"), key);
    ht::TestApp app(std::move(builder), std::move(context));
    ASSERT_FALSE(app.build_error()) << *app.build_error();
    auto answer = call(app, "plugin:updater|check", Json::object());
    EXPECT_FALSE(answer.ok) << key;
    ASSERT_TRUE(answer.value.is_string()) << answer.value.dump();
    EXPECT_EQ(answer.value.get<std::string>().rfind(text, 0), 0u) << answer.value;
  }
  // The suite's log has no request for /offer.json, so neither check asked the feed.
  EXPECT_EQ(request_log().find("/offer.json"), std::string::npos) << request_log();
}

TEST_F(UpdaterPluginTest, EndingTheProgramDuringADownloadStopsItAndInstallsNothing) {
  auto work = dir_ / "ending";
  fs::create_directories(work);
  write_file(work / "orquel", "old");
  const std::string body = std::string("\x7f" "ELF", 4) + std::string(1000, 'r');
  write_file(work / "release.bin", body);
  // The manifest points at a route that never answers, so the download stays in progress until the
  // app ends.
  routes({{"/latest.json",
           {{"body", Json{{"version", "0.3.0"},
                          {"url", url("/slow.bin")},
                          {"signature", sign(work / "release.bin")}}
                         .dump()}}},
          {"/slow.bin", {{"stall", true}}}});
  // Counted before the app exists, so any thread the plugin leaves running shows up as a
  // difference.
  const std::size_t threads_before = thread_count();
  {
    auto [builder, context] = updater_parts(url("/latest.json"), pubkey(), work / "orquel");
    ht::TestApp app(std::move(builder), std::move(context));
    auto record = call(app, "plugin:updater|check", Json::object());
    ASSERT_TRUE(record.ok) << record.value.dump();
    // The install is sent without awaiting its answer. The loop below runs jobs every 5 ms, for up
    // to about 10 s, until the first page message shows the download has started.
    app.send("plugin:updater|download_and_install", {{"rid", record.value["rid"]}, {"onEvent", 3}});
    // Once the download has begun (its first message), the program ends.
    for (int i = 0; i < 2000 && app.page_messages().empty(); ++i) {
      app.run_jobs();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Leaving this scope destroys the app while the download is stalled.
    ASSERT_FALSE(app.page_messages().empty()) << "the download never started";
  }
  // The plugin's threads ended with it: none is left to finish the download into a freed plugin.
  EXPECT_EQ(thread_count(), threads_before);
  // The program file keeps its old content.
  EXPECT_EQ(read_file(work / "orquel"), "old");
}

}  // namespace
