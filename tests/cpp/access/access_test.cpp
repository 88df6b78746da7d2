// The program's resolved capability, resolution of capabilities against a catalogue, and the
// access check.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "capability.hpp"
#include "host/access.hpp"

using host::AccessAuthority;
using host::Capability;
using host::CapabilityError;
using host::Json;
using host::Origin;
using host::PermissionCatalogue;
using host::ResolvedCapability;

namespace {

Origin main_local() { return {"main", "main", "orquel://localhost/index.html", true}; }

const ResolvedCapability& program_table() {
  static const ResolvedCapability table = resolved_capability();
  return table;
}

}  // namespace

TEST(ProgramCapability, AllowedTableHoldsExactlyTheGrantedKeys) {
  const auto& table = program_table();
  std::vector<std::string> keys;
  size_t grants = 0;
  std::set<std::string> twice;
  for (const auto& [key, list] : table.allowed) {
    keys.push_back(key);
    grants += list.size();
    if (list.size() == 2) twice.insert(key);
    ASSERT_LE(list.size(), 2u) << key;
    for (const auto& grant : list) {
      EXPECT_TRUE(grant.local) << key;
      EXPECT_TRUE(grant.remote_urls.empty()) << key;
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(grant.webviews.empty()) << key;
    }
  }
  // 109 keys with 112 grants, plus the keyring's three commands; in ascending byte order.
  const std::vector<std::string> expected = {
      "plugin:app|bundle_type", "plugin:app|host_version", "plugin:app|identifier", "plugin:app|name",
      "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:app|version",
      "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
      "plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read", "plugin:fs|read_dir", "plugin:fs|read_file",
      "plugin:fs|read_text_file", "plugin:fs|read_text_file_lines", "plugin:fs|read_text_file_lines_next",
      "plugin:fs|remove", "plugin:fs|scope-app-index", "plugin:fs|scope-app-recursive", "plugin:fs|write",
      "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
      "plugin:image|size",
      "plugin:keyring|get", "plugin:keyring|remove", "plugin:keyring|set",
      "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
      "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
      "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
      "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp",
      "plugin:menu|set_checked", "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text",
      "plugin:menu|text",
      "plugin:opener|open_url",
      "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
      "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
      "plugin:process|restart",
      "plugin:resources|close",
      "plugin:shell|open",
      "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template", "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip",
      "plugin:tray|set_visible",
      "plugin:updater|check", "plugin:updater|download_and_install",
      "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position", "plugin:webview|webview_size",
      "plugin:window|available_monitors", "plugin:window|close", "plugin:window|current_monitor",
      "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
      "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
      "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
      "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
      "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
      "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|maximize",
      "plugin:window|minimize", "plugin:window|monitor_from_point", "plugin:window|outer_position",
      "plugin:window|outer_size", "plugin:window|primary_monitor", "plugin:window|scale_factor",
      "plugin:window|theme", "plugin:window|title", "plugin:window|unmaximize"
  };
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(grants, 115u);
  EXPECT_EQ(twice, (std::set<std::string>{"plugin:fs|exists", "plugin:fs|mkdir",
                                          "plugin:window|is_maximized"}));
}

TEST(ProgramCapability, NothingDeniedNoCommandScopesAndTheFsGlobalScopeInOrder) {
  const auto& table = program_table();
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_TRUE(table.global_denied_scopes.empty());
  ASSERT_EQ(table.global_scopes.size(), 1u);
  std::vector<Json> fs = {Json{{"path", "$APPDATA/Orquel/**"}},
                          Json{{"path", "$HOME/Library/Application Support/Orquel/**"}},
                          Json{{"path", "$HOME/.local/share/Orquel/**"}}};
  EXPECT_EQ(table.global_scopes.at("fs"), fs);
  EXPECT_EQ(AccessAuthority(table).global_scope("fs"), fs);
}

TEST(ProgramCapability, CatalogueHasItsKeysAndEveryDefaultSetResolves) {
  PermissionCatalogue catalogue = host::builtin_permission_catalogue();
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : catalogue) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "core", "core:app", "core:event", "core:image", "core:keyring", "core:menu",
                      "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                      "fs", "opener", "process", "shell", "updater"}));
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
    std::vector<std::string> entries = {"default"};
    for (const auto& [id, p] : manifest.permissions) entries.push_back(id);
    for (const auto& [id, s] : manifest.sets) entries.push_back(id);
    for (const auto& entry : entries) {
      Capability c;
      c.identifier = "probe";
      c.windows = {"main"};
      c.permissions = {{key + ":" + entry, {}, {}}};
      EXPECT_NO_THROW(host::resolve_capability(catalogue, {c})) << key << ":" << entry;
    }
  }
  // Each built-in group pairs allow-<command> with deny-<command>.
  for (const auto& [key, manifest] : catalogue) {
    if (!key.starts_with("core:")) continue;
    for (const auto& [id, permission] : manifest.permissions) {
      std::string other = id.starts_with("allow-") ? "deny-" + id.substr(6) : "allow-" + id.substr(5);
      EXPECT_TRUE(manifest.permissions.contains(other)) << key << " " << id;
    }
  }
}

// A small catalogue showing the resolution rules on their own.
namespace {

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

Capability capability_of(std::vector<host::CapabilityEntry> entries) {
  Capability c;
  c.identifier = "test";
  c.windows = {"main"};
  c.permissions = std::move(entries);
  return c;
}

}  // namespace

TEST(Resolution, ExpandsSetsAcrossKeysWithOneGrantPerPermissionReached) {
  auto r = host::resolve_capability(
      fixture_catalogue(),
      {capability_of({{"core:default", {}, {}}, {"files:default", {}, {}}, {"core:win:deny-b", {}, {}}})});
  ASSERT_EQ(r.allowed.size(), 3u);
  EXPECT_EQ(r.allowed.at("plugin:win|a").size(), 2u);  // win default and core's direct member
  EXPECT_EQ(r.allowed.at("plugin:win|b").size(), 2u);  // win default and files' inner set
  EXPECT_EQ(r.allowed.at("plugin:files|read").size(), 1u);
  EXPECT_EQ(r.allowed.at("plugin:win|a")[0].permission, "core:default");
  ASSERT_EQ(r.denied.size(), 1u);
  EXPECT_TRUE(r.denied.contains("plugin:win|b"));
  EXPECT_EQ(r.global_scopes.at("files"), (std::vector<Json>{Json{{"path", "$HOME"}}}));
  EXPECT_TRUE(r.command_scopes.empty());
}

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
      ADD_FAILURE() << c.identifier << " resolved";
    } catch (const CapabilityError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << c.identifier << ": " << e.what();
    }
  }
  Capability bad_glob = capability_of({{"files:read", {}, {}}});
  bad_glob.windows = {"ma[in"};
  EXPECT_THROW(host::resolve_capability(catalogue, {bad_glob}), CapabilityError);
  Capability nowhere = capability_of({{"files:read", {}, {}}});
  nowhere.windows.clear();
  EXPECT_THROW(host::resolve_capability(catalogue, {nowhere}), CapabilityError);

  EXPECT_THROW(host::parse_permission_manifest(Json::parse(
                   R"({"key": "k", "default": {}, "permissions": [{"identifier": "Not_Kebab"}]})")),
               CapabilityError);
  EXPECT_THROW(host::parse_permission_manifest(Json::parse(
                   R"({"key": "k", "default": {}, "permissions": [{"identifier": "a"}, {"identifier": "a"}]})")),
               CapabilityError);
  EXPECT_THROW(host::parse_permission_manifest(Json::parse(R"({"key": "k"})")), CapabilityError);
}

TEST(AccessCheck, ProgramCapabilityCases) {
  AccessAuthority authority(program_table());
  Origin other_window = main_local();
  other_window.window_label = other_window.webview_label = "settings";
  Origin remote = {"main", "main", "https://example.com/", false};
  struct Case {
    const char* key;
    Origin origin;
    bool allowed;
  } cases[] = {
      {"plugin:window|is_maximized", main_local(), true},
      {"plugin:window|close", main_local(), true},
      {"plugin:process|restart", main_local(), true},
      {"plugin:fs|scope-app-index", main_local(), true},  // passes here, unknown in the plugin
      {"plugin:keyring|get", main_local(), true},
      {"plugin:window|set_title", main_local(), false},
      {"plugin:process|exit", main_local(), false},
      {"plugin:fs|copy_file", main_local(), false},
      {"plugin:nothing|at_all", main_local(), false},
      {"plugin:window|is_maximized", other_window, false},
      {"plugin:window|is_maximized", remote, false},
      {"plugin:shell|open", remote, false},
      {"send_to_sidecar", main_local(), false},  // host commands never reach the table
  };
  for (const auto& c : cases) {
    auto refusal = authority.check(c.key, c.origin);
    if (c.allowed) {
      EXPECT_FALSE(refusal.has_value()) << c.key << " from " << c.origin.window_label;
    } else {
      ASSERT_TRUE(refusal.has_value()) << c.key << " from " << c.origin.window_label;
      EXPECT_EQ(*refusal, std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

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

  EXPECT_TRUE(authority.check("plugin:a|both", main_local()).has_value());
  EXPECT_FALSE(authority.check("plugin:a|remote", {"main", "main", "https://docs.example.com/x", false}));
  EXPECT_TRUE(authority.check("plugin:a|remote", {"main", "main", "https://evil.example/x", false}));
  EXPECT_TRUE(authority.check("plugin:a|remote", main_local()));  // local page, remote grant
  EXPECT_FALSE(authority.check("plugin:a|webview", {"w", "panel-1", "", true}));
  EXPECT_TRUE(authority.check("plugin:a|webview", {"w", "side", "", true}));
}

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
  EXPECT_THROW(host::validate_label_glob("[abc"), CapabilityError);
  EXPECT_NO_THROW(host::validate_label_glob("main"));
}
