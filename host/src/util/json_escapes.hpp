// Escapes in JSON text that a JavaScript page writes but a strict parser refuses.
#pragma once

#include <string>
#include <string_view>

namespace host {

// `json` with every \u escape of a lone UTF-16 surrogate (a high one not followed by a low one,
// or a low one alone) replaced by \ufffd. JSON.stringify writes a string's lone surrogates this
// way; pairs and every other escape stay as they are.
std::string repair_lone_surrogate_escapes(std::string_view json);

}  // namespace host
