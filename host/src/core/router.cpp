// Command routing: the access check, the row lookup and the argument check, each refusal
// answered once.
#include "core/router.hpp"

#include <string_view>

namespace host {
namespace {

// A later row with the same name replaces an earlier one, since rows are stored with
// insert_or_assign.
Router::Table table_of(std::string queue, std::vector<Command> rows) {
  Router::Table table{std::move(queue), {}};
  for (auto& row : rows) {
    // The key is copied out before the row itself is moved into the map.
    std::string name = row.name;
    table.rows.insert_or_assign(std::move(name), std::move(row));
  }
  return table;
}

}  // namespace

// For example "plugin:window|close" gives ("window", "close"), and "plugin:a|b|c" gives ("a",
// "b|c"); "plugin:|x", "plugin:w|" and a key without a bar give nothing.
std::optional<std::pair<std::string, std::string>> split_plugin_key(const std::string& key) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return std::nullopt;
  auto bar = key.find('|', prefix.size());
  if (bar == std::string::npos || bar == prefix.size() || bar + 1 == key.size()) return std::nullopt;
  return std::pair{key.substr(prefix.size(), bar - prefix.size()), key.substr(bar + 1)};
}

Router::Router(std::shared_ptr<const AccessAuthority> authority, std::vector<Command> program,
               std::string program_window, std::map<std::string, std::vector<Command>> plugins)
    : authority_(std::move(authority)),
      program_(table_of("", std::move(program))),
      program_window_(std::move(program_window)) {
  // Each plugin's table queues under "plugin:<name>", while the program's table has an empty queue
  // name.
  for (auto& [name, rows] : plugins) plugins_.emplace(name, table_of("plugin:" + name, std::move(rows)));
}

// Refusals come in a fixed order: argument shape, then access or origin, then the table and row
// lookup, then the row's argument check.
std::optional<Router::Route> Router::route(Invocation& call) const {
  if (!call.args.is_object()) {
    // A null argument counts as no arguments, and any other non-object is refused before the key
    // is looked at.
    if (call.args.is_null()) {
      call.args = Json::object();
    } else {
      call.reply.reject(Json("invalid args for command `" + call.key + "`: expected an object"));
      return std::nullopt;
    }
  }
  const Table* table = nullptr;
  std::map<std::string, Command>::const_iterator row;
  if (auto parts = split_plugin_key(call.key)) {
    call.command = parts->second;
    // Only the host's own pages reach plugin commands, whatever a grant says of other addresses.
    if (!call.origin.local || !authority_) {
      call.reply.reject(Json("Command " + call.key + " not allowed by ACL"));
      return std::nullopt;
    }
    // The authority's refusal text is passed to the page unchanged.
    if (auto refusal = authority_->check(call.key, call.origin)) {
      call.reply.reject(Json(*refusal));
      return std::nullopt;
    }
    // The plugin is looked up only after the access check, so an unknown plugin is reported only
    // to callers that passed it.
    auto plugin = plugins_.find(parts->first);
    if (plugin == plugins_.end()) {
      call.reply.reject(Json("plugin " + parts->first + " not found"));
      return std::nullopt;
    }
    table = &plugin->second;
    row = table->rows.find(call.command);
    if (row == table->rows.end()) {
      call.reply.reject(Json("command " + call.command + " not found in plugin " + parts->first));
      return std::nullopt;
    }
  } else {
    // A key that starts with "plugin:" but failed to split is refused rather than looked up among
    // the program's rows.
    if (call.key.starts_with("plugin:")) {
      call.reply.reject(Json("invalid command key " + call.key));
      return std::nullopt;
    }
    // The program's commands likewise: a page that navigated elsewhere gets nothing.
    if (!call.origin.local) {
      call.reply.reject(Json("Command " + call.key + " not allowed from " + call.origin.url));
      return std::nullopt;
    }
    // The program's commands are not under the capability, so they are held to the one window
    // that shows the program's own page.
    if (program_window_.empty() || call.origin.window_label != program_window_) {
      call.reply.reject(Json("Command " + call.key + " not allowed from window " + call.origin.window_label));
      return std::nullopt;
    }
    call.command = call.key;
    table = &program_;
    row = table->rows.find(call.command);
    if (row == table->rows.end()) {
      call.reply.reject(Json("Command " + call.key + " not found"));
      return std::nullopt;
    }
  }
  // Arguments are checked last, so a call whose route already failed never gets an argument error.
  if (auto error = check_arguments(row->second, call.args)) {
    call.reply.reject(Json(argument_error_text(call.key, *error)));
    return std::nullopt;
  }
  // The route refers into this router's tables, so it is valid only while the router lives.
  return Route{*table, row->second};
}

}  // namespace host
