// The JSON value type used across the host's public interface, the one bounded parse of JSON
// that comes from outside, and the repair of the escapes a strict parser refuses in it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace host {
using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects in JSON the host takes from outside (a page's messages,
// the release feed's manifest); the outermost value counts.
inline constexpr int kMaxJsonDepth = 512;

struct BoundedJson {
  Json value;  // discarded when the text is not JSON
  bool too_deep = false;  // parts nested deeper than kMaxJsonDepth were left out of `value`
};

// Parses `text` without building anything below kMaxJsonDepth, so that no later copy, walk or
// dump of the value can run out of stack, whatever the text.
BoundedJson parse_bounded_json(std::string_view text);

// `json` with every \u escape of a lone UTF-16 surrogate (a high one not followed by a low one,
// or a low one alone) replaced by \ufffd. JavaScript's JSON.stringify and Python's json.dumps
// write a string's lone surrogates this way; pairs and every other escape stay as they are. The
// repair keeps the length, so it is made in place.
std::string repair_lone_surrogate_escapes(std::string json);

}  // namespace host
