// Checks shared by everything that hands an address to the system's handler.
#pragma once

#include <string_view>

namespace host {

// True when `text` holds a control character: C0 (NUL, line feed, ...), DEL, or a C1 control in
// UTF-8. No valid address holds one, and a NUL would cut the address short on its way to C.
bool holds_control_character(std::string_view text);

}  // namespace host
