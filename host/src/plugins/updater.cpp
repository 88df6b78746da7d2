#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "host/app.hpp"
#include "host/context.hpp"
#include "plugins/updater/http.hpp"
#include "plugins/updater/install.hpp"
#include "plugins/updater/manifest.hpp"
#include "plugins/updater/minisign.hpp"
#include "plugins/updater/updater_plugin.hpp"

namespace host::updater {
namespace {

constexpr const char* kUserAgent = "orquel-host-updater/1.0";
constexpr const char* kProgressEvent = "updater://download-progress";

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
    return std::nullopt;
  }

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
      std::thread([this, app, reply = call.reply, id = rid->get<long long>()] {
        download_and_install(app, reply, id);
      }).detach();
      return true;
    }
    return false;
  }

 private:
  FetchOptions fetch_options(const char* accept, std::uint64_t max) const {
    FetchOptions o;
    o.accept = accept;
    o.user_agent = kUserAgent;
    o.max_bytes = max;
    o.stall_seconds = options_.stall_seconds;
    o.ca_file = options_.ca_file;
    return o;
  }

  void check(const App& app, const Reply& reply) {
    const SemVer& current = app.context().package.version;
    std::string last_error = "no release feed is configured";
    for (const auto& endpoint : endpoints_) {
      auto response = fetch(endpoint, fetch_options("application/json", options_.max_manifest_bytes));
      if (auto* error = std::get_if<std::string>(&response)) {
        last_error = *error;
        continue;
      }
      auto& result = std::get<FetchResult>(response);
      if (result.status == 204) return reply.resolve(nullptr);
      if (result.status < 200 || result.status >= 300) {
        last_error = "the release feed answered status " + std::to_string(result.status);
        continue;
      }
      std::string body(result.body.begin(), result.body.end());
      auto outcome = evaluate_manifest(body, current, kLinuxTargets);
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
      return reply.resolve(std::move(record));
    }
    reply.reject(last_error);
  }

  void download_and_install(const App& app, const Reply& reply, long long rid) {
    Release release;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(rid);
      if (it == pending_.end()) return reply.reject("no pending update with this id");
      release = it->second;
    }
    // The key is checked before anything is downloaded: a broken key can never verify.
    auto key = parse_public_key(pubkey_);
    if (auto* error = std::get_if<std::string>(&key)) return reply.reject(*error);

    auto options = fetch_options("application/octet-stream", options_.max_download_bytes);
    options.on_progress = [app, rid](std::uint64_t received, std::uint64_t total) {
      app.emit(kProgressEvent, Json{{"rid", rid}, {"received", received}, {"total", total}});
    };
    auto response = fetch(release.url, options);
    if (auto* error = std::get_if<std::string>(&response)) return reply.reject(*error);
    auto& result = std::get<FetchResult>(response);
    if (result.status < 200 || result.status >= 300)
      return reply.reject("Download request failed with status: " + std::to_string(result.status));

    if (auto error = verify_signature(result.body, release.signature, std::get<MinisignKey>(key)))
      return reply.reject(*error);
    if (auto error = install_linux(options_.executable, result.body)) return reply.reject(*error);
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
#ifdef HOST_TEST_CA
  if (const char* ca = std::getenv("ORQUEL_TEST_CA_FILE"); ca && *ca) options.ca_file = ca;
#endif
  return options;
}

}  // namespace host::updater

namespace host::plugins {
PluginPtr updater() { return updater::make_updater_plugin(updater::default_updater_options()); }
}  // namespace host::plugins
