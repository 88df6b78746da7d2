#include "util/json_escapes.hpp"

#include <charconv>
#include <optional>
#include <string_view>

namespace host {
namespace {

// The code unit of the \uXXXX escape at `at`, if one stands there.
std::optional<unsigned> unicode_escape(std::string_view json, size_t at) {
  if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return std::nullopt;
  const char* digits = json.data() + at + 2;
  unsigned unit = 0;
  auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
  if (error != std::errc() || end != digits + 4) return std::nullopt;
  return unit;
}

bool is_high(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Whether a high and a low surrogate's escapes stand together at `at`.
bool surrogate_pair_at(std::string_view json, size_t at) {
  auto high = unicode_escape(json, at);
  auto low = unicode_escape(json, at + 6);
  return high && is_high(*high) && low && is_low(*low);
}

}  // namespace

std::string repair_lone_surrogate_escapes(std::string json) {
  size_t i = 0;
  while ((i = json.find('\\', i)) != std::string::npos) {
    auto unit = unicode_escape(json, i);
    if (!unit) {
      // Any other escape, "\\" included, is two characters: the second cannot start one.
      i += 2;
    } else if (surrogate_pair_at(json, i)) {
      i += 12;
    } else {
      if (is_high(*unit) || is_low(*unit)) json.replace(i + 2, 4, "fffd");
      i += 6;
    }
  }
  return json;
}

}  // namespace host
