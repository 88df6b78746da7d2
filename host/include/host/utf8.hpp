// UTF-8 as Unicode defines it: no overlong forms, no UTF-16 surrogates, nothing above U+10FFFF.
#pragma once

#include <string>
#include <string_view>

namespace host {

// True when `bytes` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one per maximal subpart (as Unicode
// recommends). Valid input comes back unchanged.
std::string repair_utf8(std::string_view bytes);

}  // namespace host
