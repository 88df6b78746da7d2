// Reading permission manifests, and the catalogue built from the manifests embedded in the host
// (host/permissions/*.json, turned into a table by the build).
#include <algorithm>
#include <string_view>

#include "access/embedded_manifests.hpp"
#include "host/access.hpp"

namespace host {

namespace {

// Throws CapabilityError naming the location when the value is not an object or lacks the field,
// so callers may use the returned reference without further checks.
const Json& field(const Json& object, const char* name, const std::string& where) {
  if (!object.is_object() || !object.contains(name)) {
    throw CapabilityError(where + ": missing \"" + name + "\"");
  }
  return object.at(name);
}

std::string text_field(const Json& object, const char* name, const std::string& where) {
  const Json& value = field(object, name, where);
  if (!value.is_string()) throw CapabilityError(where + ": \"" + name + "\" is not a text");
  return value.get<std::string>();
}

// An absent list is empty. A present one must be an array of texts, or the whole manifest is
// refused.
std::vector<std::string> text_list(const Json& object, const char* name,
                                   const std::string& where) {
  std::vector<std::string> out;
  if (!object.contains(name)) return out;
  const Json& list = object.at(name);
  if (!list.is_array()) throw CapabilityError(where + ": \"" + name + "\" is not a list");
  for (const auto& item : list) {
    if (!item.is_string()) throw CapabilityError(where + ": \"" + name + "\" holds a non-text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Only lower-case ASCII letters, digits and inner hyphens pass: "read-file" and "v2" pass, while
// "Read", "a_b", "-x" and the empty text fail.
bool kebab_case(const std::string& s) {
  if (s.empty() || s.front() == '-' || s.back() == '-') return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// The description is optional and defaults to empty. Members keep their manifest order, which is
// the order expansion reaches them in.
PermissionSet parse_set(const Json& json, const std::string& where) {
  PermissionSet set;
  set.identifier = text_field(json, "identifier", where);
  set.description = json.value("description", std::string());
  set.members = text_list(json, "permissions", where + " set " + set.identifier);
  return set;
}

// An absent side gives no value, which keeps it apart from a present but empty list.
std::optional<std::vector<Json>> scope_list(const Json& scope, const char* name,
                                            const std::string& where) {
  if (!scope.contains(name)) return std::nullopt;
  const Json& list = scope.at(name);
  if (!list.is_array()) throw CapabilityError(where + ": scope \"" + name + "\" is not a list");
  return std::vector<Json>(list.begin(), list.end());
}

}  // namespace

// The key is required, and every later error names it. Parsing throws CapabilityError on the first
// problem, so a manifest is taken whole or not at all.
std::pair<std::string, PermissionManifest> parse_permission_manifest(const Json& json) {
  std::string key = text_field(json, "key", "permission manifest");
  std::string where = "permission manifest \"" + key + "\"";
  PermissionManifest manifest;

  Json default_json = field(json, "default", where);
  // The default set's identifier is forced, so any identifier written inside it is overwritten.
  default_json["identifier"] = "default";
  manifest.default_set = parse_set(default_json, where);

  if (json.contains("permissions")) {
    for (const auto& p : json.at("permissions")) {
      Permission permission;
      permission.identifier = text_field(p, "identifier", where);
      std::string pwhere = where + " permission " + permission.identifier;
      if (!kebab_case(permission.identifier)) {
        throw CapabilityError(pwhere + ": identifier is not in kebab case");
      }
      if (p.contains("commands")) {
        permission.allow = text_list(p.at("commands"), "allow", pwhere);
        permission.deny = text_list(p.at("commands"), "deny", pwhere);
      }
      if (p.contains("scope")) {
        permission.scope_allow = scope_list(p.at("scope"), "allow", pwhere);
        permission.scope_deny = scope_list(p.at("scope"), "deny", pwhere);
      }
      std::string id = permission.identifier;
      // "default" is reserved for the default set. A repeated identifier fails because emplace
      // does not replace an existing entry.
      if (id == "default" || !manifest.permissions.emplace(id, std::move(permission)).second) {
        throw CapabilityError(pwhere + ": identifier used twice");
      }
    }
  }
  if (json.contains("sets")) {
    for (const auto& s : json.at("sets")) {
      PermissionSet set = parse_set(s, where);
      std::string id = set.identifier;
      if (!kebab_case(id)) throw CapabilityError(where + " set " + id + ": not in kebab case");
      // Sets share one namespace with the permissions and the default set, so a name in a manifest
      // finds at most one entry.
      if (id == "default" || manifest.permissions.contains(id) ||
          !manifest.sets.emplace(id, std::move(set)).second) {
        throw CapabilityError(where + " set " + id + ": identifier used twice");
      }
    }
  }
  if (json.contains("global_scope_schema")) manifest.global_scope_schema = json.at("global_scope_schema");
  return {key, std::move(manifest)};
}

// The embedded file name is the key with every ':' turned into '-', so "core:window" is looked up
// as "core-window.json".
PermissionManifest builtin_permission_manifest(const std::string& key) {
  std::string file = key;
  std::replace(file.begin(), file.end(), ':', '-');
  file += ".json";
  for (std::size_t i = 0; i < detail::kEmbeddedManifestCount; ++i) {
    const auto& embedded = detail::kEmbeddedManifests[i];
    if (embedded.file != file) continue;
    Json json;
    try {
      json = Json::parse(embedded.text);
    } catch (const Json::parse_error& e) {
      throw CapabilityError("permission manifest " + file + ": " + e.what());
    }
    auto [found, manifest] = parse_permission_manifest(json);
    // A file whose own key differs from the requested key counts as not found.
    if (found != key) break;
    return manifest;
  }
  throw CapabilityError("no embedded permission manifest of key \"" + key + "\"");
}

// Parses every embedded manifest at once. One malformed manifest, or two manifests with the same
// key, fails the whole catalogue.
PermissionCatalogue builtin_permission_catalogue() {
  PermissionCatalogue catalogue;
  for (std::size_t i = 0; i < detail::kEmbeddedManifestCount; ++i) {
    const auto& embedded = detail::kEmbeddedManifests[i];
    Json json;
    try {
      json = Json::parse(embedded.text);
    } catch (const Json::parse_error& e) {
      throw CapabilityError("permission manifest " + std::string(embedded.file) + ": " + e.what());
    }
    auto [key, manifest] = parse_permission_manifest(json);
    if (!catalogue.emplace(key, std::move(manifest)).second) {
      throw CapabilityError("permission manifest key \"" + key + "\" defined twice");
    }
  }
  return catalogue;
}

}  // namespace host
