// The updater plugin as the page calls it: the check's record, and the install with its progress
// messages on the page's channel, through the host's real routing.
#include <chrono>
#include <thread>

#include "host/app.hpp"
#include "host/testing.hpp"
#include "plugins/updater/updater_plugin.hpp"
#include "updater_fixture.hpp"

using namespace host;
namespace ht = host::testing;

namespace {

class UpdaterPluginTest : public UpdaterFixture {
 protected:
  // Calls `key` and runs the loop until its answer arrives from the plugin's thread.
  ht::Answer call(ht::TestApp& app, const std::string& key, Json args) {
    auto id = app.send(key, std::move(args));
    // Polls up to 2000 times, 5 ms apart, so it waits roughly ten seconds plus the time the jobs
    // take. After that it records a failure and returns an empty answer, so the test goes on.
    for (int i = 0; i < 2000; ++i) {
      app.run_jobs();
      auto answers = app.answers(id);
      if (!answers.empty()) return answers.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << key << " was never answered";
    return {};
  }
};

TEST_F(UpdaterPluginTest, CheckThenInstallReportsProgressOnThePageChannel) {
  auto work = dir_ / "plugin";
  fs::create_directories(work);
  // 200004 bytes: four prefix bytes and 200000 filler bytes. The final checks compare both the
  // installed file and the summed chunk lengths against this size.
  const std::string body = std::string("\x7f" "ELF", 4) + std::string(200000, 'r');
  write_text(work / "release.bin", body);
  const auto signature = sign(work / "release.bin");
  routes({{"/latest.json",
           {{"body", Json{{"version", "0.3.0"},
                          {"notes", "faster"},
                          {"platforms", {{"linux-x86_64", {{"url", url("/release.bin")}, {"signature", signature}}}}}}
                         .dump()}}},
          {"/release.bin", {{"file", (work / "release.bin").string()}}}});
  // Placeholder content at the executable's path, which the install must replace with the body.
  write_text(work / "orquel", "old");

  updater::UpdaterOptions options;
  options.executable = work / "orquel";
  options.ca_file = (dir_ / "ca.pem").string();
  Builder builder;
  builder.plugin(updater::make_updater_plugin(options));
  // Only these two commands are allowed for this context.
  auto context = ht::context_allowing({"plugin:updater|check", "plugin:updater|download_and_install"});
  // With the current version at 0.2.0, the manifest's 0.3.0 counts as newer.
  context.package.version = *SemVer::parse("0.2.0");
  context.config.plugins["updater"] = {{"endpoints", {url("/latest.json")}}, {"pubkey", pubkey()}};
  ht::TestApp app(std::move(builder), std::move(context));
  ASSERT_FALSE(app.build_error()) << *app.build_error();

  auto record = call(app, "plugin:updater|check", Json::object());
  ASSERT_TRUE(record.ok) << record.value.dump();
  EXPECT_EQ(record.value["version"], "0.3.0");
  EXPECT_EQ(record.value["currentVersion"], "0.2.0");
  EXPECT_EQ(record.value["body"], "faster");
  EXPECT_EQ(record.value["rawJson"]["notes"], "faster");

  // The rid comes from the check's record. onEvent 7 is the channel number that the progress
  // messages carry back.
  auto installed = call(app, "plugin:updater|download_and_install", {{"rid", record.value["rid"]}, {"onEvent", 7}});
  ASSERT_TRUE(installed.ok) << installed.value.dump();
  EXPECT_EQ(read_text(work / "orquel"), body);

  std::vector<std::string> kinds;
  std::uint64_t received = 0;
  for (const auto& message : app.page_messages()) {
    // Only event messages on channel 7 are counted, in the form ["e", channel, body].
    if (message[0] != "e" || message[1] != 7) continue;
    const auto& payload = message[2]["payload"];
    kinds.push_back(payload["event"]);
    if (payload["event"] == "Progress") received += payload["data"]["chunkLength"].template get<std::uint64_t>();
  }
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "Started");
  EXPECT_EQ(kinds.back(), "Finished");
  // The Progress chunk lengths must add up exactly to the downloaded body's size.
  EXPECT_EQ(received, body.size());

  // No check ever produced rid 99.
  auto unknown = call(app, "plugin:updater|download_and_install", {{"rid", 99}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "no pending update with this id");
}

}  // namespace
