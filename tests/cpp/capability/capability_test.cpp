// The program's capability resolved against the host's catalogue, and the access check over it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "capability.hpp"
#include "host/access.hpp"

using host::AccessAuthority;
using host::Json;
using host::Origin;
using host::ResolvedCapability;

namespace {

// An origin for the "main" window and webview showing the local index page; the final true marks
// it local.
Origin main_local() { return {"main", "main", "orquel://localhost/index.html", true}; }

// The capability is resolved once and shared by every test, through a function-local static.
const ResolvedCapability& program_table() {
  static const ResolvedCapability table = resolved_capability();
  return table;
}

}  // namespace

// Walks the allowed map in its own iteration order, collecting keys and counting grants. Every
// grant must be local-only, limited to the "main" window, with no remote URLs and no webview list.
TEST(ProgramCapability, AllowedTableHoldsExactlyTheGrantedKeys) {
  const auto& table = program_table();
  std::vector<std::string> keys;
  size_t grants = 0;
  std::set<std::string> twice;
  for (const auto& [key, list] : table.allowed) {
    keys.push_back(key);
    grants += list.size();
    if (list.size() == 2) twice.insert(key);
    // The insert above runs before this check, so a key with more than two grants still stops the
    // test here.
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
  // Comparing with the literal list also checks the order: the map must yield keys in ascending
  // byte order.
  EXPECT_EQ(keys, expected);
  // 109 plus the three keyring commands gives 112 keys. The three keys below carry two grants
  // each, which adds three to reach 115.
  EXPECT_EQ(grants, 115u);
  EXPECT_EQ(twice, (std::set<std::string>{"plugin:fs|exists", "plugin:fs|mkdir",
                                          "plugin:window|is_maximized"}));
}

// Only global scopes exist, and only for fs. They must be the three data folders in this order,
// both in the raw table and as returned through AccessAuthority.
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

// Each case checks one command key from one origin; a refused call must produce the exact ACL
// message.
TEST(AccessCheck, ProgramCapabilityCases) {
  AccessAuthority authority(program_table());
  Origin other_window = main_local();
  // Relabelling both window and webview to "settings" leaves the URL local. A refusal then can
  // only come from the window restriction.
  other_window.window_label = other_window.webview_label = "settings";
  // Same labels as main, but remote with an https URL. The grants list no remote URLs, so every
  // command from it is refused.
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
      // Every refusal uses one format: "Command ", the key, then " not allowed by ACL".
      EXPECT_EQ(*refusal, std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

