// The first members of a JSON object text, read without going through the rest of it.
#pragma once

#include <initializer_list>
#include <string_view>

#include "host/json.hpp"

namespace host {

// An object of those members of the object `text` that come before any other member and hold a
// plain value (not an object or array), as far as they are `names`; the reading stops at the
// first member that is not one of them. Empty when `text` does not begin as an object.
Json leading_members(std::string_view text, std::initializer_list<std::string_view> names);

}  // namespace host
