// The router and its command tables: the road of a call to the row that runs it. The tables are
// filled while the core is built and only read after, so routing takes no lock.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/access.hpp"
#include "host/plugin.hpp"

namespace host {

class Router {
 public:
  // The command rows of one plugin, or of the program; worker bodies in order share `queue`.
  struct Table {
    std::string queue;
    std::map<std::string, Command> rows;
  };
  // Where a call goes: its row and the table that holds it.
  struct Route {
    const Table& table;
    const Command& row;
  };

  Router() = default;
  // The program's rows answer pages of the window `program_window` alone; none when it is empty.
  Router(std::shared_ptr<const AccessAuthority> authority, std::vector<Command> program,
         std::string program_window, std::map<std::string, std::vector<Command>> plugins);

  // The route of `call`: plugin keys through the access check to their plugin's row, other keys
  // to the program's row, then the row's arguments checked. `call.args` becomes an object (null
  // counts as none) and `call.command` the row's name. Nothing when the call cannot run: it has
  // then been answered with the reason.
  std::optional<Route> route(Invocation& call) const;

 private:
  std::shared_ptr<const AccessAuthority> authority_;
  std::map<std::string, Table> plugins_;
  Table program_;
  std::string program_window_;
};

// The argument error of `args` against the row's declaration, if any (beside Call's accessors,
// which share its checks of kinds).
std::optional<ArgumentError> check_arguments(const Command& row, const Json& args);

// Splits "plugin:<name>|<command>"; nothing for keys of another form.
std::optional<std::pair<std::string, std::string>> split_plugin_key(const std::string& key);

}  // namespace host
