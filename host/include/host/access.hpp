// Permission catalogue, resolved capability and the access authority that checks every plugin
// command the page calls.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/json.hpp"
#include "host/plugin.hpp"

namespace host {

// ---- catalogue -------------------------------------------------------------------------------

struct Permission {
  std::string identifier;                  // kebab case, e.g. "allow-is-maximized"
  std::vector<std::string> allow;          // command names
  std::vector<std::string> deny;
  std::optional<std::vector<Json>> scope_allow;
  std::optional<std::vector<Json>> scope_deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Bare names refer to the same manifest; "key:entry" (last colon) to another key.
  std::vector<std::string> members;
};

struct PermissionManifest {
  PermissionSet default_set;  // identifier "default"
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<Json> global_scope_schema;
};

// Catalogue key ("core:window", "fs", ...) -> manifest.
using PermissionCatalogue = std::map<std::string, PermissionManifest>;

// Raised for a malformed manifest or capability, an identifier naming no entry, a set that
// contains itself, or a label pattern that does not parse.
struct CapabilityError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads one manifest text: {"key", "default": {...}, "permissions": [...], "sets": [...]}.
// Returns the key and the manifest.
std::pair<std::string, PermissionManifest> parse_permission_manifest(const Json& manifest);

// The catalogue of the host and its plugins, from the manifests embedded in the host.
PermissionCatalogue builtin_permission_catalogue();
// One manifest of that catalogue, read alone (its file is the key with ':' as '-', ".json").
// Throws CapabilityError when the host embeds no manifest of that key.
PermissionManifest builtin_permission_manifest(const std::string& key);

// ---- capability ------------------------------------------------------------------------------

// One identifier of a capability, with scope values given alongside it.
struct CapabilityEntry {
  std::string identifier;          // "key:entry", e.g. "core:window:allow-close", "fs:default"
  std::vector<Json> scope_allow;
  std::vector<Json> scope_deny;
};

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;    // window label globs
  std::vector<std::string> webviews;   // web-view label globs
  bool local = true;                   // granted to local pages
  std::vector<std::string> remote_urls;
  std::vector<CapabilityEntry> permissions;
};

// One grant of a command by a permission reached from the capability.
struct CommandGrant {
  std::string permission;                  // e.g. "core:window:allow-close"
  bool local = true;                       // granted to local pages
  std::vector<std::string> remote_urls;    // URL patterns of remote pages it is granted to
  std::vector<std::string> windows;        // window label globs
  std::vector<std::string> webviews;       // web-view label globs (used before windows when set)
};

struct ResolvedCapability {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // command key -> grants
  std::map<std::string, std::vector<CommandGrant>> denied;
  // command key -> {"allow": [...], "deny": [...]} of scope values attached to its grants
  std::map<std::string, Json> command_scopes;
  std::map<std::string, std::vector<Json>> global_scopes;         // plugin name -> allowed values
  std::map<std::string, std::vector<Json>> global_denied_scopes;  // plugin name -> denied values
};

// Expands every capability against the catalogue: sets recursively, one grant per permission
// reached per command. Throws CapabilityError.
ResolvedCapability resolve_capability(const PermissionCatalogue& catalogue,
                                      const std::vector<Capability>& capabilities);

// The plugin name of a catalogue key: "core:window" -> "window", "fs" -> "fs".
std::string plugin_of_key(const std::string& key);

// ---- authority -------------------------------------------------------------------------------

class AccessAuthority {
 public:
  explicit AccessAuthority(ResolvedCapability capability);

  // nothing when the plugin command may run for this origin; else the refusal text
  // "Command <key> not allowed by ACL".
  std::optional<std::string> check(const std::string& key, const Origin& origin) const;
  const ResolvedCapability& capability() const { return capability_; }
  std::vector<Json> global_scope(const std::string& plugin) const;
  std::vector<Json> global_denied_scope(const std::string& plugin) const;

 private:
  ResolvedCapability capability_;
};

// Glob over a label or address: '*' any run, '?' one character, '[...]' a class ('!' negates),
// '\' escapes. Throws CapabilityError for an unclosed class.
bool label_glob_match(const std::string& pattern, const std::string& text);
void validate_label_glob(const std::string& pattern);

}  // namespace host
