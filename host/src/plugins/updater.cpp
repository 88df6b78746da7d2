#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/app.hpp"
#include "host/context.hpp"
#include "host/page_scripts.hpp"
#include "host/program_file.hpp"
#include "updater/minisign.hpp"
#include "updater/update_flow.hpp"
#include "updater/updater_plugin.hpp"

namespace host::updater {
namespace {

constexpr const char* kNoKeyText = "updates are not configured: no public key";

// Both commands do network work, so their rows run on the host's workers, which end before the
// plugin goes; a program that ends during a download stops the transfer early.
class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}

  std::string name() const override { return "updater"; }

  std::optional<std::string> initialize(App&, const Json& config) override {
    if (!config.is_object()) return "the configuration must be an object";
    auto endpoints = config.find("endpoints");
    if (endpoints == config.end() || !endpoints->is_array() || endpoints->empty())
      return "`endpoints` must be a non-empty list of addresses";
    for (const auto& e : *endpoints) {
      if (!e.is_string()) return "every endpoint must be a text";
      endpoints_.push_back(e.get<std::string>());
    }
    auto pubkey = config.find("pubkey");
    if (pubkey == config.end() || !pubkey->is_string()) return "`pubkey` must be a text";
    pubkey_ = pubkey->get<std::string>();
    auto user_agent = config.find("userAgent");
    if (user_agent == config.end() || !user_agent->is_string())
      return "`userAgent` must be a text";
    options_.user_agent = user_agent->get<std::string>();
    if (options_.endpoint) endpoints_ = {*options_.endpoint};
    if (options_.pubkey) pubkey_ = *options_.pubkey;
    return std::nullopt;
  }

  std::optional<std::string> api_script() const override { return page_script_text("plugins/24-updater.js"); }

  std::vector<Command> commands() override {
    return {
        // Checks run one at a time, so the record a page receives last is the one kept for it.
        {"check", {}, RunsOn::worker_in_order,
         [this](App& app, const Call& call) { return check(app.context().package.version, call); }},
        // Progress goes to the page's channel when it named one.
        {"download_and_install", {required("rid", ArgKind::unsigned_integer), optional("onEvent", ArgKind::value)},
         RunsOn::worker, [this](App&, const Call& call) { return install(call); }},
    };
  }

 private:
  // The options of one call: its work stops when the program ends.
  UpdaterOptions options_for(const Call& call) const {
    UpdaterOptions options = options_;
    options.cancelled = [&call] { return call.ending(); };
    return options;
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

  Result check(const SemVer& current, const Call& call) {
    if (auto problem = key_problem()) return fail(*problem);
    auto outcome = check_feed(endpoints_, current, options_for(call));
    if (std::holds_alternative<std::monostate>(outcome)) return nullptr;
    if (auto* error = std::get_if<std::string>(&outcome)) return fail(*error);
    auto& release = std::get<Release>(outcome);
    Json record = {{"rid", 0},
                   {"currentVersion", current.to_string()},
                   {"version", release.version},
                   {"date", release.pub_date ? Json(*release.pub_date) : Json(nullptr)},
                   {"body", release.notes},
                   {"rawJson", release.raw}};
    {
      // A page keeps only the record of its last check, so that record replaces the web view's
      // earlier one; an install already under way holds its own copy.
      std::lock_guard lock(mutex_);
      long long rid = ++next_rid_;
      pending_[call.origin().webview_label] = Pending{rid, std::move(release)};
      record["rid"] = rid;
    }
    return record;
  }

  Result install(const Call& call) {
    const auto rid = static_cast<long long>(call.unsigned_integer("rid"));
    std::function<void(const Json&)> channel = [](const Json&) {};
    if (const Json* on_event = call.value("onEvent");
        on_event && on_event->is_number_integer() && *on_event >= 0)
      channel = call.page_callback(on_event->get<std::uint64_t>());
    Release release;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(call.origin().webview_label);
      if (it == pending_.end() || it->second.rid != rid) return fail("no pending update with this id");
      release = it->second.release;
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
    auto error = download_and_install(release, pubkey_, options_for(call), progress);
    if (error) return fail(*error);
    channel(Json{{"event", "Finished"}});
    return nullptr;
  }

  UpdaterOptions options_;
  std::vector<std::string> endpoints_;
  std::string pubkey_;
  struct Pending {
    long long rid = 0;
    Release release;
  };
  std::mutex mutex_;
  long long next_rid_ = 0;
  std::map<std::string, Pending> pending_;  // by web view: the release its last check offered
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
