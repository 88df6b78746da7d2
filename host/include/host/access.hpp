// Permission catalogue, resolved capability and the access authority that checks every plugin
// command the page calls.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/json.hpp"
#include "host/plugin.hpp"

namespace host {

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
  std::map<std::string, Json> command_scopes;                 // command key -> scope values
  std::map<std::string, std::vector<Json>> global_scopes;     // plugin name -> scope values
};

class AccessAuthority {
 public:
  explicit AccessAuthority(ResolvedCapability capability);

  // nothing when the plugin command may run for this origin; else the refusal text
  // "Command <key> not allowed by ACL".
  std::optional<std::string> check(const std::string& key, const Origin& origin) const;
  const ResolvedCapability& capability() const { return capability_; }
  std::vector<Json> global_scope(const std::string& plugin) const;

 private:
  ResolvedCapability capability_;
};

}  // namespace host
