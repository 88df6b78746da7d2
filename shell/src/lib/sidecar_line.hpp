// What one line of the sidecar's output becomes: the text of exactly one JSON value, ready to be
// handed to the page as it stands, or nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Deepest nesting of arrays and objects a line may have; deeper lines do not parse.
inline constexpr int kMaxJsonDepth = 512;

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal subpart, as
// Unicode recommends). Valid input comes back unchanged.
std::string repair_utf8(std::string_view bytes);

// True when `text` holds exactly one JSON value, with white space around it allowed, nested at
// most kMaxJsonDepth deep. Never recurses, so no input can exhaust the stack.
bool is_single_json_value(std::string_view text);

// One line without its line feed: drops one trailing CR, repairs the UTF-8, and answers the JSON
// value's text with the white space around it removed; nothing for an empty or invalid line.
std::optional<std::string> sidecar_line_payload(std::string_view line);
