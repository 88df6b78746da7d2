// The URL opener: opens an address with the system's default handler, and (its link option, on in
// this host) adds the click handler that sends new-window and Ctrl/Shift link clicks there.
//
// Only addresses inside its URL scope open. The scope is what the capability attaches to the
// opener ({"url": <pattern>} values, globally or on open_url); a capability that attaches none
// grants the opener's default addresses, the catalogue's "allow-default-urls".
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/access.hpp"
#include "host/address.hpp"
#include "host/app.hpp"
#include "host/page_scripts.hpp"
#include "host/plugins.hpp"
#include "host/system_handler.hpp"

namespace host::plugins {
namespace {

constexpr const char* kOpenUrlKey = "plugin:opener|open_url";

void append(std::vector<Json>& to, const Json& list) {
  if (list.is_array()) to.insert(to.end(), list.begin(), list.end());
}

std::vector<Json> default_urls() {
  PermissionManifest manifest = builtin_permission_manifest("opener");
  auto it = manifest.permissions.find("allow-default-urls");
  if (it == manifest.permissions.end() || !it->second.scope_allow) return {};
  return *it->second.scope_allow;
}

// The URL patterns of scope values; an error text for a value that is not {"url": <text>}.
std::optional<std::string> url_patterns(const std::vector<Json>& values, std::vector<std::string>& out) {
  for (const auto& value : values) {
    auto url = value.is_object() ? value.find("url") : value.end();
    if (!value.is_object() || url == value.end() || !url->is_string()) {
      return "the opener's scope value " + value.dump() + " is not an object with a text \"url\"";
    }
    validate_label_glob(url->get<std::string>());
    out.push_back(url->get<std::string>());
  }
  return std::nullopt;
}

bool matches_any(const std::vector<std::string>& patterns, const std::string& text) {
  for (const auto& pattern : patterns) {
    if (label_glob_match(pattern, text)) return true;
  }
  return false;
}

class OpenerPlugin final : public Plugin {
 public:
  std::string name() const override { return "opener"; }

  std::optional<std::string> initialize(App& app, const Json& config) override {
    if (!config.is_null() && !config.is_object()) {
      return "the opener configuration must be an object";
    }
    std::vector<Json> allow, deny;
    if (const auto& authority = app.context().authority) {
      allow = authority->global_scope("opener");
      deny = authority->global_denied_scope("opener");
      const auto& scopes = authority->capability().command_scopes;
      if (auto it = scopes.find(kOpenUrlKey); it != scopes.end()) {
        append(allow, it->second.value("allow", Json::array()));
        append(deny, it->second.value("deny", Json::array()));
      }
    }
    try {
      if (allow.empty()) allow = default_urls();
      if (auto error = url_patterns(allow, allowed_)) return error;
      if (auto error = url_patterns(deny, denied_)) return error;
    } catch (const CapabilityError& e) {
      return std::string("the opener's URL scope: ") + e.what();
    }
    return std::nullopt;
  }

  std::optional<std::string> api_script() const override { return page_script_text("plugins/21-opener.js"); }

  std::vector<std::string> page_scripts() const override {
    auto script = page_script_text("links/opener.js");
    if (!script) return {};
    return {std::move(*script)};
  }

  std::vector<Command> commands() override {
    return {{"open_url", {required("url", ArgKind::text), optional("with", ArgKind::value)}, RunsOn::main,
             [this](App&, const Call& call) { return open_url(call); }}};
  }

 private:
  Result open_url(const Call& call) const {
    std::string url = call.text("url");
    if (const Json* with = call.value("with"); with && !with->is_null()) {
      return fail("open_url uses the system's default handler; \"with\" is not supported");
    }
    if (holds_control_character(url)) return fail("open_url refuses an address that holds a control character");
    // The scope sees the address with its scheme in lower case.
    auto scoped = absolute_address(url);
    if (!scoped) return fail("open_url needs an absolute address, not \"" + url + "\"");
    if (matches_any(denied_, scoped->address) || !matches_any(allowed_, scoped->address)) {
      return fail("Refused to open \"" + url + "\": it is outside the opener's allowed addresses");
    }
    if (auto error = open_with_system_handler(scoped->address)) return fail(*error);
    return Json();
  }

  std::vector<std::string> allowed_;
  std::vector<std::string> denied_;
};

}  // namespace

PluginPtr opener() { return std::make_unique<OpenerPlugin>(); }

}  // namespace host::plugins
