// Resolution of capabilities against a catalogue, the built-in catalogue, and the access check.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "host/access.hpp"

using host::AccessAuthority;
using host::Capability;
using host::CapabilityError;
using host::Json;
using host::Origin;
using host::PermissionCatalogue;
using host::ResolvedCapability;

namespace {

// The origin of a local page whose window and webview are both labelled main. The last field is
// true here and in the other local origins below, while the remote origins pass false.
Origin main_local() { return {"main", "main", "orquel://localhost/index.html", true}; }

}  // namespace

// The expected keys are listed in byte order, so the first check holds only if iterating the
// catalogue yields its keys in that order.
TEST(Catalogue, HasItsKeysAndEveryDefaultSetResolves) {
  PermissionCatalogue catalogue = host::builtin_permission_catalogue();
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : catalogue) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "core", "core:app", "core:event", "core:image", "core:keyring", "core:menu",
                      "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                      "fs", "opener", "process", "shell", "updater"}));
  // The vectors are compared element by element, so core's default set must keep its members in
  // this listed order, which is not sorted.
  EXPECT_EQ(catalogue.at("core").default_set.members,
            (std::vector<std::string>{"core:path:default", "core:event:default",
                                      "core:window:default", "core:webview:default",
                                      "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default",
                                      "core:tray:default", "core:keyring:default"}));
  EXPECT_EQ(catalogue.at("core:keyring").default_set.members,
            (std::vector<std::string>{"allow-get", "allow-remove", "allow-set"}));

  // Every entry of every manifest resolves on its own: no member names a missing entry.
  for (const auto& [key, manifest] : catalogue) {
    // Every manifest can be named through its default set, so each probe list starts with
    // "default". The permissions and sets follow, each probed as "<key>:<entry>", for example
    // "core:keyring:allow-get".
    std::vector<std::string> entries = {"default"};
    for (const auto& [id, p] : manifest.permissions) entries.push_back(id);
    for (const auto& [id, s] : manifest.sets) entries.push_back(id);
    for (const auto& entry : entries) {
      Capability c;
      c.identifier = "probe";
      c.windows = {"main"};
      // The two empty lists give the entry no allow and no deny scope values of its own, so only
      // the catalogue decides the result.
      c.permissions = {{key + ":" + entry, {}, {}}};
      EXPECT_NO_THROW(host::resolve_capability(catalogue, {c})) << key << ":" << entry;
    }
  }
  // Each built-in group pairs allow-<command> with deny-<command>.
  for (const auto& [key, manifest] : catalogue) {
    // Only the core: groups are held to the allow/deny pairing. Keys such as fs, opener or updater
    // are skipped.
    if (!key.starts_with("core:")) continue;
    for (const auto& [id, permission] : manifest.permissions) {
      // Six characters strip "allow-" and five strip "deny-". So "allow-get" must have a partner
      // "deny-get", and "deny-set" must have a partner "allow-set".
      std::string other = id.starts_with("allow-") ? "deny-" + id.substr(6) : "allow-" + id.substr(5);
      EXPECT_TRUE(manifest.permissions.contains(other)) << key << " " << id;
    }
  }
}

// A small catalogue showing the resolution rules on their own.
namespace {

// The core manifest's default set reaches into core:win both through that key's default set and
// through one permission named directly. Within a manifest, members use bare identifiers such as
// "allow-a", while members from another key carry the full key. The files manifest adds nested
// sets, a two-set loop and a set naming a missing entry.
PermissionCatalogue fixture_catalogue() {
  const char* manifests[] = {
      R"({"key": "core", "default": {"permissions": ["core:win:default", "core:win:allow-a"]}})",
      R"({"key": "core:win", "default": {"permissions": ["allow-a", "allow-b"]},
          "permissions": [
            {"identifier": "allow-a", "commands": {"allow": ["a"]}},
            {"identifier": "allow-b", "commands": {"allow": ["b"]}},
            {"identifier": "deny-b", "commands": {"deny": ["b"]}},
            {"identifier": "allow-c-scoped", "commands": {"allow": ["c"]},
             "scope": {"allow": [{"x": 1}], "deny": [{"x": 2}]}}]})",
      R"({"key": "files", "default": {"permissions": ["nested"]},
          "permissions": [
            {"identifier": "read", "commands": {"allow": ["read"]}},
            {"identifier": "scope", "commands": {}},
            {"identifier": "scope-home", "scope": {"allow": [{"path": "$HOME"}]}}],
          "sets": [
            {"identifier": "nested", "permissions": ["inner", "scope-home"]},
            {"identifier": "inner", "permissions": ["read", "core:win:allow-b"]},
            {"identifier": "loop-a", "permissions": ["loop-b"]},
            {"identifier": "loop-b", "permissions": ["loop-a"]},
            {"identifier": "broken", "permissions": ["read", "missing"]}]})",
  };
  PermissionCatalogue catalogue;
  for (const char* text : manifests) catalogue.insert(host::parse_permission_manifest(Json::parse(text)));
  return catalogue;
}

// The capability applies to windows matching "main". The error test below shows that an empty
// window list is refused, so the helper must always set one.
Capability capability_of(std::vector<host::CapabilityEntry> entries) {
  Capability c;
  c.identifier = "test";
  c.windows = {"main"};
  c.permissions = std::move(entries);
  return c;
}

}  // namespace

// Tracing the case: core:default reaches allow-a and allow-b through core:win:default, plus
// allow-a directly. files:default reaches nested, which reaches inner (read and core:win:allow-b)
// and scope-home. Command a is reached twice, b twice and read once, which gives three commands.
// The core: prefix is dropped from command names, so core:win's command a becomes plugin:win|a.
TEST(Resolution, ExpandsSetsAcrossKeysWithOneGrantPerPermissionReached) {
  auto r = host::resolve_capability(
      fixture_catalogue(),
      {capability_of({{"core:default", {}, {}}, {"files:default", {}, {}}, {"core:win:deny-b", {}, {}}})});
  ASSERT_EQ(r.allowed.size(), 3u);
  EXPECT_EQ(r.allowed.at("plugin:win|a").size(), 2u);  // win default and core's direct member
  EXPECT_EQ(r.allowed.at("plugin:win|b").size(), 2u);  // win default and files' inner set
  EXPECT_EQ(r.allowed.at("plugin:files|read").size(), 1u);
  // A grant records the identifier named in the capability ("core:default"), not the inner
  // permission that led to the command.
  EXPECT_EQ(r.allowed.at("plugin:win|a")[0].permission, "core:default");
  ASSERT_EQ(r.denied.size(), 1u);
  // The deny-b entry lands in denied without removing b from allowed. Resolution keeps both, and
  // the access check settles the conflict.
  EXPECT_TRUE(r.denied.contains("plugin:win|b"));
  // scope-home has a scope but no commands, so its allow value becomes a scope for the whole files
  // plugin.
  EXPECT_EQ(r.global_scopes.at("files"), (std::vector<Json>{Json{{"path", "$HOME"}}}));
  EXPECT_TRUE(r.command_scopes.empty());
}

// files:scope names no commands, so the entry's allow and deny values go to the plugin-wide scopes
// of files. allow-c-scoped names command c, so its manifest scope and the entry's value merge into
// c's command scope. The manifest's {x:1} comes before the entry's {x:3}, and {x:2} stays denied.
TEST(Resolution, ScopeValuesGoToThePluginOrToTheCommandsReached) {
  auto r = host::resolve_capability(
      fixture_catalogue(),
      {capability_of({{"files:scope", {Json{{"path", "/a/**"}}}, {Json{{"path", "/a/b"}}}},
                      {"core:win:allow-c-scoped", {Json{{"x", 3}}}, {}}})});
  EXPECT_EQ(r.global_scopes.at("files"), (std::vector<Json>{Json{{"path", "/a/**"}}}));
  EXPECT_EQ(r.global_denied_scopes.at("files"), (std::vector<Json>{Json{{"path", "/a/b"}}}));
  EXPECT_EQ(r.command_scopes.at("plugin:win|c"),
            (Json{{"allow", {Json{{"x", 1}}, Json{{"x", 3}}}}, {"deny", {Json{{"x", 2}}}}}));
}

// Each case must throw CapabilityError with the given text in its message. "files:loop-a" cycles
// through loop-b back to itself. "default" alone and "files:" have no key and entry pair to look
// up.
TEST(Resolution, IdentifiersNamingNoEntryAndBrokenCapabilitiesAreErrors) {
  auto catalogue = fixture_catalogue();
  struct Case {
    const char* identifier;
    const char* message_part;
  } cases[] = {
      {"nokey:default", "no catalogue key \"nokey\""},
      {"core:win:allow-z", "names no entry"},
      {"files:broken", "files:missing"},
      {"files:loop-a", "contains itself"},
      {"default", "does not name a key"},
      {"files:", "does not name a key"},
  };
  for (const auto& c : cases) {
    try {
      host::resolve_capability(catalogue, {capability_of({{c.identifier, {}, {}}})});
      // Reaching this point means the identifier resolved, and a resolved identifier counts as a
      // failure here.
      ADD_FAILURE() << c.identifier << " resolved";
    } catch (const CapabilityError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << c.identifier << ": " << e.what();
    }
  }
  Capability bad_glob = capability_of({{"files:read", {}, {}}});
  // The unclosed bracket makes the window pattern invalid, so resolution rejects the capability
  // even though its permission is sound.
  bad_glob.windows = {"ma[in"};
  EXPECT_THROW(host::resolve_capability(catalogue, {bad_glob}), CapabilityError);
  Capability nowhere = capability_of({{"files:read", {}, {}}});
  nowhere.windows.clear();
  EXPECT_THROW(host::resolve_capability(catalogue, {nowhere}), CapabilityError);

  // These cases reject a manifest with a permission identifier containing capitals or underscores,
  // a manifest with an identifier used twice, and a manifest carrying only a key.
  EXPECT_THROW(host::parse_permission_manifest(Json::parse(
                   R"({"key": "k", "default": {}, "permissions": [{"identifier": "Not_Kebab"}]})")),
               CapabilityError);
  EXPECT_THROW(host::parse_permission_manifest(Json::parse(
                   R"({"key": "k", "default": {}, "permissions": [{"identifier": "a"}, {"identifier": "a"}]})")),
               CapabilityError);
  EXPECT_THROW(host::parse_permission_manifest(Json::parse(R"({"key": "k"})")), CapabilityError);
}

// Judging by these grants, the second field allows local pages, the third lists remote URL
// patterns, and the last two list window and webview label patterns.
TEST(AccessCheck, DenialWinsAndRemoteAndWebviewPatternsFilterGrants) {
  host::CommandGrant local_main{"p", true, {}, {"main"}, {}};
  host::CommandGrant remote_docs{"p", false, {"https://docs.example.com/*"}, {"main"}, {}};
  host::CommandGrant webview_only{"p", true, {}, {"nomatch"}, {"panel-*"}};
  ResolvedCapability r;
  r.allowed["plugin:a|both"] = {local_main};
  r.denied["plugin:a|both"] = {local_main};
  r.allowed["plugin:a|remote"] = {remote_docs};
  r.allowed["plugin:a|webview"] = {webview_only};
  AccessAuthority authority(r);

  // check returns a value when it refuses the command and nothing when it allows it. Here the same
  // grant is both allowed and denied, and the denial wins.
  EXPECT_TRUE(authority.check("plugin:a|both", main_local()).has_value());
  EXPECT_FALSE(authority.check("plugin:a|remote", {"main", "main", "https://docs.example.com/x", false}));
  EXPECT_TRUE(authority.check("plugin:a|remote", {"main", "main", "https://evil.example/x", false}));
  // A grant that only lists remote patterns does not cover local pages.
  EXPECT_TRUE(authority.check("plugin:a|remote", main_local()));  // local page, remote grant
  // The webview label panel-1 matches panel-* even though window w matches no window pattern, so
  // either list matching is enough.
  EXPECT_FALSE(authority.check("plugin:a|webview", {"w", "panel-1", "", true}));
  EXPECT_TRUE(authority.check("plugin:a|webview", {"w", "side", "", true}));
}

// Covered rules: * matches the empty text, ? needs exactly one character, [!…] negates a class,
// [a-c] is a range, a backslash makes * literal, and a ] right after [ is a member of the class.
TEST(LabelGlob, Patterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},      {"main", "main2", false},   {"main", "mai", false},
      {"*", "", true},             {"*", "anything", true},    {"win-*", "win-1", true},
      {"win-*", "wi", false},      {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false},
      {"?ain", "main", true},      {"?ain", "ain", false},     {"[mn]ain", "nain", true},
      {"[!m]ain", "main", false},  {"[a-c]x", "bx", true},     {"[a-c]x", "dx", false},
      {"\\*", "*", true},          {"\\*", "a", false},        {"[]]", "]", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::label_glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
  // An unclosed class is invalid here, even though the matcher above is given only valid patterns.
  EXPECT_THROW(host::validate_label_glob("[abc"), CapabilityError);
  EXPECT_NO_THROW(host::validate_label_glob("main"));
}
