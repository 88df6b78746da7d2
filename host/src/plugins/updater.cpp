#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "host/app.hpp"
#include "host/context.hpp"
#include "host/program_file.hpp"
#include "plugins/updater/minisign.hpp"
#include "plugins/updater/update_flow.hpp"
#include "plugins/updater/updater_plugin.hpp"

namespace host::updater {
namespace {

constexpr const char* kNoKeyText = "updates are not configured: no public key";

// The network work runs on threads of the plugin's own, which the plugin stops and joins before
// it goes: a program that ends during a download never leaves one touching a destroyed plugin.
class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {
    options_.cancelled = [stopping = stopping_] { return stopping->load(); };
  }

  ~UpdaterPlugin() override {
    stopping_->store(true);
    std::vector<Worker> workers;
    {
      std::lock_guard lock(workers_mutex_);
      workers.swap(workers_);
    }
    for (auto& worker : workers) {
      // A worker that briefly held the application's last reference ends the plugin itself.
      if (worker.thread.get_id() == std::this_thread::get_id()) {
        worker.thread.detach();
      } else {
        worker.thread.join();
      }
    }
  }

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
    auto user_agent = config.find("userAgent");
    if (user_agent == config.end() || !user_agent->is_string())
      return "updater: `userAgent` must be a text";
    options_.user_agent = user_agent->get<std::string>();
    if (options_.endpoint) endpoints_ = {*options_.endpoint};
    if (options_.pubkey) pubkey_ = *options_.pubkey;
    return std::nullopt;
  }

  // Both commands do network work, so they run on a thread of their own and answer from there.
  bool handle(App& app, Invocation& call) override {
    if (call.command == "check") {
      start([this, current = app.context().package.version, reply = call.reply] { check(current, reply); });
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
      start([this, reply = call.reply, id = rid->get<long long>(), channel] { install(reply, id, channel); });
      return true;
    }
    return false;
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void start(std::function<void()> work) {
    std::lock_guard lock(workers_mutex_);
    // Threads that have finished are joined here, so the list stays as long as the work running.
    std::erase_if(workers_, [](Worker& worker) {
      if (!worker.done->load()) return false;
      worker.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([work = std::move(work), done] {
                          work();
                          done->store(true);
                        }),
                        done});
  }

  // Without a usable key no release could ever verify, so none is offered.
  std::optional<std::string> key_problem() const {
    if (pubkey_.empty()) return kNoKeyText;
    auto key = parse_public_key(pubkey_);
    if (auto* error = std::get_if<std::string>(&key)) {
      return "updates are not configured: " + *error;
    }
    return std::nullopt;
  }

  void check(const SemVer& current, const Reply& reply) {
    if (auto problem = key_problem()) return reply.reject(*problem);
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
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex workers_mutex_;
  std::vector<Worker> workers_;
};

}  // namespace

PluginPtr make_updater_plugin(UpdaterOptions options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

UpdaterOptions default_updater_options(const plugins::UpdaterOverrides& overrides) {
  UpdaterOptions options;
  options.executable = program_file().value_or(std::filesystem::path());
  options.ca_file = overrides.ca_file;
  options.endpoint = overrides.endpoint;
  options.pubkey = overrides.pubkey;
  return options;
}

}  // namespace host::updater

namespace host::plugins {
PluginPtr updater(const UpdaterOverrides& overrides) {
  return updater::make_updater_plugin(updater::default_updater_options(overrides));
}
}  // namespace host::plugins
