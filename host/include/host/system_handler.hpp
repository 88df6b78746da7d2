// Handing an address to the desktop: the handler the user chose for its scheme (a browser, a mail
// client, ...) opens it, outside this program.
#pragma once

#include <optional>
#include <string>

namespace host {

// Nothing when the system took the address, else the system's reason. Checks nothing itself:
// each caller decides first which addresses it may open.
std::optional<std::string> open_with_system_handler(const std::string& address);

}  // namespace host
