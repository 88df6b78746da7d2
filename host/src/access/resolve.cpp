// Resolution of capabilities against the permission catalogue into the tables the authority
// checks: one grant per permission reached per command.
#include <set>
#include <utility>

#include "host/access.hpp"

namespace host {

namespace {

// Splits at the last colon, so "core:window:default" gives key "core:window" and entry "default".
// No colon, or a colon at either end, throws.
std::pair<std::string, std::string> split_identifier(const std::string& identifier) {
  auto colon = identifier.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == identifier.size()) {
    throw CapabilityError("permission identifier \"" + identifier +
                          "\" does not name a key and an entry");
  }
  return {identifier.substr(0, colon), identifier.substr(colon + 1)};
}

// Points into a manifest held by the catalogue, so the catalogue must outlive any list of these.
struct Reached {
  std::string key;
  const Permission* permission;
};

// Turns a permission or set name into the plain permissions it reaches, depth first, in member
// order.
class Expander {
 public:
  explicit Expander(const PermissionCatalogue& catalogue) : catalogue_(catalogue) {}

  void expand(const std::string& key, const std::string& entry, std::vector<Reached>& out) {
    auto manifest_it = catalogue_.find(key);
    if (manifest_it == catalogue_.end()) {
      throw CapabilityError("permission \"" + key + ":" + entry + "\": no catalogue key \"" +
                            key + "\"");
    }
    const PermissionManifest& manifest = manifest_it->second;
    // A permission is looked up before the sets. Parsing keeps the two namespaces apart and
    // reserves "default".
    if (auto p = manifest.permissions.find(entry); p != manifest.permissions.end()) {
      out.push_back({key, &p->second});
      return;
    }
    const PermissionSet* set = nullptr;
    if (entry == "default") {
      set = &manifest.default_set;
    } else if (auto s = manifest.sets.find(entry); s != manifest.sets.end()) {
      set = &s->second;
    }
    if (set == nullptr) {
      throw CapabilityError("permission \"" + key + ":" + entry + "\" names no entry of \"" +
                            key + "\"");
    }
    std::string full = key + ":" + entry;
    // Only the sets on the current expansion path are tracked. A set reached twice through
    // different parents is expanded twice and its permissions repeat, while a set that reaches
    // itself throws.
    if (!open_sets_.insert(full).second) {
      throw CapabilityError("permission set \"" + full + "\" contains itself");
    }
    for (const auto& member : set->members) {
      // Members without a colon name entries of the same manifest key.
      if (member.find(':') == std::string::npos) {
        expand(key, member, out);
      } else {
        auto [member_key, member_entry] = split_identifier(member);
        expand(member_key, member_entry, out);
      }
    }
    open_sets_.erase(full);
  }

 private:
  const PermissionCatalogue& catalogue_;
  std::set<std::string> open_sets_;  // sets being expanded, to catch cycles
};

void append_all(std::vector<Json>& to, const std::vector<Json>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Nothing is created when both lists are empty, so commands without scope values get no scope
// entry.
void add_command_scope(ResolvedCapability& out, const std::string& command_key,
                       const std::vector<Json>& allow, const std::vector<Json>& deny) {
  if (allow.empty() && deny.empty()) return;
  Json& scope = out.command_scopes[command_key];
  if (scope.is_null()) scope = Json{{"allow", Json::array()}, {"deny", Json::array()}};
  for (const auto& v : allow) scope["allow"].push_back(v);
  for (const auto& v : deny) scope["deny"].push_back(v);
}

}  // namespace

// "core:event" gives "event"; any other key is used as the plugin name unchanged.
std::string plugin_of_key(const std::string& key) {
  constexpr std::string_view core_prefix = "core:";
  if (key.starts_with(core_prefix)) return key.substr(core_prefix.size());
  return key;
}

ResolvedCapability resolve_capability(const PermissionCatalogue& catalogue,
                                      const std::vector<Capability>& capabilities) {
  ResolvedCapability out;
  for (const auto& capability : capabilities) {
    // Bad patterns are rejected here, at resolution, not on the first call that would match them.
    for (const auto& pattern : capability.windows) validate_label_glob(pattern);
    for (const auto& pattern : capability.webviews) validate_label_glob(pattern);
    for (const auto& pattern : capability.remote_urls) validate_label_glob(pattern);
    if (!capability.local && capability.remote_urls.empty()) {
      throw CapabilityError("capability \"" + capability.identifier +
                            "\" is granted to no page: neither local nor remote addresses");
    }
    if (capability.windows.empty() && capability.webviews.empty()) {
      throw CapabilityError("capability \"" + capability.identifier +
                            "\" names no window or web view");
    }

    for (const auto& entry : capability.permissions) {
      auto [key, name] = split_identifier(entry.identifier);
      std::vector<Reached> reached;
      // Each entry gets a fresh expander, which starts with no open sets.
      Expander(catalogue).expand(key, name, reached);

      // One grant per entry carries the capability's addresses and labels, and every command the
      // entry reaches gets its own copy.
      CommandGrant grant;
      grant.permission = entry.identifier;
      grant.local = capability.local;
      grant.remote_urls = capability.remote_urls;
      grant.windows = capability.windows;
      grant.webviews = capability.webviews;

      std::set<std::string> entry_commands;
      for (const auto& [perm_key, permission] : reached) {
        std::string plugin = plugin_of_key(perm_key);
        std::vector<Json> own_allow = permission->scope_allow.value_or(std::vector<Json>{});
        std::vector<Json> own_deny = permission->scope_deny.value_or(std::vector<Json>{});
        if (permission->allow.empty() && permission->deny.empty()) {
          // Scope values without commands widen or narrow the plugin as a whole.
          append_all(out.global_scopes[plugin], own_allow);
          append_all(out.global_denied_scopes[plugin], own_deny);
          continue;
        }
        for (const auto& command : permission->allow) {
          // The key has the form split_plugin_key parses, for example "plugin:fs|read_file" for
          // key "fs" and command "read_file".
          std::string command_key = "plugin:" + plugin + "|" + command;
          out.allowed[command_key].push_back(grant);
          add_command_scope(out, command_key, own_allow, own_deny);
          entry_commands.insert(command_key);
        }
        for (const auto& command : permission->deny) {
          // Denials store grants too, but check only tests whether the key is present.
          out.denied["plugin:" + plugin + "|" + command].push_back(grant);
        }
      }

      // Values given with the entry belong to the commands it reached, or to the plugin as a
      // whole when it reached none.
      if (entry_commands.empty()) {
        // The plugin comes from the entry's own key, not from the keys its sets may have reached.
        std::string plugin = plugin_of_key(key);
        if (!entry.scope_allow.empty() || !entry.scope_deny.empty()) {
          append_all(out.global_scopes[plugin], entry.scope_allow);
          append_all(out.global_denied_scopes[plugin], entry.scope_deny);
        }
      } else {
        // Entry values are added to every command the entry reached, after that permission's own
        // values.
        for (const auto& command_key : entry_commands) {
          add_command_scope(out, command_key, entry.scope_allow, entry.scope_deny);
        }
      }
    }
  }
  // Plugins reached only through empty scope permissions keep no entry.
  std::erase_if(out.global_scopes, [](const auto& kv) { return kv.second.empty(); });
  // Needed because the operator[] calls inside append_all create an entry even when nothing is
  // appended.
  std::erase_if(out.global_denied_scopes, [](const auto& kv) { return kv.second.empty(); });
  return out;
}

}  // namespace host
