// What one line of the sidecar's output becomes: the text of exactly one JSON value, ready to be
// handed to the page as it stands, or nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Deepest nesting of arrays and objects a line may have; deeper lines do not parse.
inline constexpr int kMaxJsonDepth = 512;

// One line without its line feed: drops one trailing CR, repairs the UTF-8 and the escapes of lone
// UTF-16 surrogates (each becomes U+FFFD), and answers the JSON value's text with the white space
// around it removed; nothing for an empty line or one that is not exactly one JSON value nested at
// most kMaxJsonDepth deep. No input can exhaust the stack.
std::optional<std::string> sidecar_line_payload(std::string_view line);
