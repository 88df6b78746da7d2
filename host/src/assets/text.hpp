// Text helpers of request serving, kept apart so their edge cases can be checked directly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace host {

// Decodes %XX escapes to bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The content type of an asset: its signature where one is known (unless the path ends ".svg"),
// otherwise the extension of the path's last segment.
std::string content_type(std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace host
