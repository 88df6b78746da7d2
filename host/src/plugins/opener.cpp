// The URL opener: opens an address with the system's default handler, and (its link option, on in
// this host) adds the click handler that sends new-window and Ctrl/Shift link clicks there.
#include <gio/gio.h>

#include <optional>
#include <string>

#include "host/app.hpp"
#include "host/page_scripts.hpp"
#include "host/plugins.hpp"

namespace host::plugins {
namespace {

class OpenerPlugin final : public Plugin {
 public:
  std::string name() const override { return "opener"; }

  std::optional<std::string> initialize(App&, const Json& config) override {
    if (!config.is_null() && !config.is_object()) {
      return "the opener configuration must be an object";
    }
    return std::nullopt;
  }

  std::vector<std::string> page_scripts() const override {
    auto script = page_script("links/opener.js");
    if (!script) return {};
    return {std::string(*script)};
  }

  bool handle(App&, Invocation& call) override {
    if (call.command != "open_url") return false;
    std::string url = required_string(call, "url");
    if (call.args.contains("with") && !call.args.at("with").is_null()) {
      call.reply.reject(Json("open_url uses the system's default handler; \"with\" is not supported"));
      return true;
    }
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
      call.reply.reject(Json("open_url needs an absolute address, not \"" + url + "\""));
      return true;
    }
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      call.reply.resolve(Json());
    } else {
      std::string text = error != nullptr ? error->message : "the system could not open the address";
      if (error != nullptr) g_error_free(error);
      call.reply.reject(Json(text));
    }
    return true;
  }
};

}  // namespace

PluginPtr opener() { return std::make_unique<OpenerPlugin>(); }

}  // namespace host::plugins
