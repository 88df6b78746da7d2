// What one line of the sidecar's output becomes: the text of exactly one JSON value, ready to be
// handed to the page as it stands, or nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// One line without its line feed: drops one trailing CR, repairs the UTF-8 and the escapes of lone
// UTF-16 surrogates (each becomes U+FFFD), and answers the JSON value's text with the white space
// around it removed; nothing for an empty line or one that is not exactly one JSON value nested at
// most host::kMaxJsonDepth deep (host/json.hpp: the host's bound of JSON from outside). No input
// can exhaust the stack.
std::optional<std::string> sidecar_line_payload(std::string_view line);
