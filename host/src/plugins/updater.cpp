#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "host/app.hpp"
#include "host/context.hpp"
#include "plugins/updater/update_flow.hpp"
#include "plugins/updater/updater_plugin.hpp"

namespace host::updater {
namespace {


class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}

  std::string name() const override { return "updater"; }

  std::optional<std::string> initialize(App&, const Json& config) override {
    if (!config.is_object()) return "updater: the configuration must be an object";
    auto endpoints = config.find("endpoints");
    if (endpoints == config.end() || !endpoints->is_array() || endpoints->empty())
      return "updater: `endpoints` must be a non-empty list of addresses";
    for (const auto& e : *endpoints) {
      if (!e.is_string()) return "updater: every endpoint must be a text";
      endpoints_.push_back(e.get<std::string>());
    }
    auto pubkey = config.find("pubkey");
    if (pubkey == config.end() || !pubkey->is_string()) return "updater: `pubkey` must be a text";
    pubkey_ = pubkey->get<std::string>();
#ifdef HOST_TEST_UPDATER
    // Test builds can point the updater at a loopback feed signed with a key made for the test.
    if (const char* feed = std::getenv("ORQUEL_TEST_UPDATE_ENDPOINT"); feed && *feed)
      endpoints_ = {feed};
    if (const char* key = std::getenv("ORQUEL_TEST_UPDATE_PUBKEY"); key && *key) pubkey_ = key;
#endif
    return std::nullopt;
  }

  // Both commands do network work, so they run on a thread of their own and answer from there.
  bool handle(App& app, Invocation& call) override {
    if (call.command == "check") {
      std::thread([this, app, reply = call.reply] { check(app, reply); }).detach();
      return true;
    }
    if (call.command == "download_and_install") {
      auto rid = call.args.find("rid");
      if (rid == call.args.end() || !rid->is_number_integer()) {
        call.reply.reject(argument_error_text(call.key, {"rid", "a number is required"}));
        return true;
      }
      // Progress goes to the page's channel when it named one.
      std::function<void(const Json&)> channel = [](const Json&) {};
      if (auto on_event = call.args.find("onEvent");
          on_event != call.args.end() && on_event->is_number_integer() && *on_event >= 0)
        channel = app.page_channel(call.origin, on_event->get<std::uint64_t>());
      std::thread([this, reply = call.reply, id = rid->get<long long>(), channel] {
        install(reply, id, channel);
      }).detach();
      return true;
    }
    return false;
  }

 private:
  void check(const App& app, const Reply& reply) {
    const SemVer& current = app.context().package.version;
    auto outcome = check_feed(endpoints_, current, options_);
    if (std::holds_alternative<std::monostate>(outcome)) return reply.resolve(nullptr);
    if (auto* error = std::get_if<std::string>(&outcome)) return reply.reject(*error);
    auto& release = std::get<Release>(outcome);
    Json record = {{"rid", 0},
                   {"currentVersion", current.to_string()},
                   {"version", release.version},
                   {"date", release.pub_date ? Json(*release.pub_date) : Json(nullptr)},
                   {"body", release.notes},
                   {"rawJson", release.raw}};
    {
      std::lock_guard lock(mutex_);
      long long rid = ++next_rid_;
      pending_[rid] = std::move(release);
      record["rid"] = rid;
    }
    reply.resolve(std::move(record));
  }

  void install(const Reply& reply, long long rid, const std::function<void(const Json&)>& channel) {
    Release release;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(rid);
      if (it == pending_.end()) return reply.reject("no pending update with this id");
      release = it->second;
    }
    // Messages in the order Started, Progress (one per received chunk), Finished.
    std::uint64_t reported = 0;
    auto progress = [&](std::uint64_t received, std::uint64_t total) {
      if (reported == 0)
        channel(Json{{"event", "Started"},
                     {"data", {{"contentLength", total ? Json(total) : Json(nullptr)}}}});
      if (received > reported)
        channel(Json{{"event", "Progress"}, {"data", {{"chunkLength", received - reported}}}});
      reported = received;
    };
    auto error = download_and_install(release, pubkey_, options_, progress);
    if (error) return reply.reject(*error);
    channel(Json{{"event", "Finished"}});
    reply.resolve(nullptr);
  }

  UpdaterOptions options_;
  std::vector<std::string> endpoints_;
  std::string pubkey_;
  std::mutex mutex_;
  long long next_rid_ = 0;
  std::map<long long, Release> pending_;
};

}  // namespace

PluginPtr make_updater_plugin(UpdaterOptions options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

UpdaterOptions default_updater_options() {
  UpdaterOptions options;
  std::error_code ec;
  options.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
#ifdef HOST_TEST_UPDATER
  if (const char* ca = std::getenv("ORQUEL_TEST_CA_FILE"); ca && *ca) options.ca_file = ca;
#endif
  return options;
}

}  // namespace host::updater

namespace host::plugins {
PluginPtr updater() { return updater::make_updater_plugin(updater::default_updater_options()); }
}  // namespace host::plugins
