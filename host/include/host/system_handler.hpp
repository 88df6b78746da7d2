// Handing an address to the desktop: the handler the user chose for its scheme (a browser, a mail
// client, ...) opens it, outside this program.
#pragma once

#include <optional>
#include <string>

namespace host {

// An absolute address as the system's handler reads it. Schemes ignore case, so `scheme` is in
// lower case, and so is the scheme of `address`, the rest of which stays as written.
struct AbsoluteAddress {
  std::string address;
  std::string scheme;  // "https", "mailto", ...
  std::string host;    // empty when the address names none ("mailto:x@example.org")
};
// Nothing when `text` is no absolute address (a relative one, or one that does not parse).
std::optional<AbsoluteAddress> absolute_address(const std::string& text);

// Nothing when the system took the address, else the system's reason. Checks nothing itself:
// each caller decides first which addresses it may open.
std::optional<std::string> open_with_system_handler(const std::string& address);

}  // namespace host
