// The JSON value type used across the host's public interface, the one bounded parse of JSON
// that comes from outside, and the repair of the escapes a strict parser refuses in it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace host {
using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects in JSON the host takes from outside (a page's messages,
// the release feed's manifest); the outermost value counts.
inline constexpr int kMaxJsonDepth = 512;

struct BoundedJson {
  Json value;  // discarded when the text is not JSON, or holds too many values
  bool too_deep = false;  // parts nested deeper than the bound were left out of `value`
  bool too_many = false;  // the text holds more values than the bound; reading stopped there
};

// Parses `text` without building anything nested deeper than `max_depth`, so that no later
// copy, walk or dump of the value can run out of stack, whatever the text, and stops after
// `max_values` values (each scalar, array and object counts one). The parse costs what the
// text's length costs, however many keys an object has.
BoundedJson parse_bounded_json(std::string_view text, int max_depth = kMaxJsonDepth,
                               std::size_t max_values = static_cast<std::size_t>(-1));

// `json` with every \u escape of a lone UTF-16 surrogate (a high one not followed by a low one,
// or a low one alone) replaced by \ufffd. JavaScript's JSON.stringify and Python's json.dumps
// write a string's lone surrogates this way; pairs and every other escape stay as they are. The
// repair keeps the length, so it is made in place.
std::string repair_lone_surrogate_escapes(std::string json);

}  // namespace host
