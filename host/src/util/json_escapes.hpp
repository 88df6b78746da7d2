// Escapes in JSON text that a JavaScript page writes but a strict parser refuses.
#pragma once

#include <string>

namespace host {

// `json` with every \u escape of a lone UTF-16 surrogate (a high one not followed by a low one,
// or a low one alone) replaced by \ufffd. JSON.stringify writes a string's lone surrogates this
// way; pairs and every other escape stay as they are. The repair keeps the length, so it is made
// in place.
std::string repair_lone_surrogate_escapes(std::string json);

}  // namespace host
