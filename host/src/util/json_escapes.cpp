#include "util/json_escapes.hpp"

#include <optional>

namespace host {
namespace {

// The code unit of the \uXXXX escape at `at`, if one stands there.
std::optional<unsigned> unicode_escape(std::string_view json, size_t at) {
  if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    char c = json[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string repair_lone_surrogate_escapes(std::string_view json) {
  if (json.find("\\u") == std::string_view::npos) return std::string(json);
  std::string out;
  out.reserve(json.size());
  size_t i = 0;
  while (i < json.size()) {
    size_t slash = json.find('\\', i);
    if (slash == std::string_view::npos) {
      out.append(json.substr(i));
      break;
    }
    out.append(json.substr(i, slash - i));
    auto unit = unicode_escape(json, slash);
    if (!unit) {
      // Any other escape, "\\" included, is two characters: the second cannot start one.
      out.append(json.substr(slash, 2));
      i = slash + 2;
      continue;
    }
    if (is_high(*unit)) {
      if (auto next = unicode_escape(json, slash + 6); next && is_low(*next)) {
        out.append(json.substr(slash, 12));
        i = slash + 12;
        continue;
      }
    }
    out.append(is_high(*unit) || is_low(*unit) ? std::string_view("\\ufffd") : json.substr(slash, 6));
    i = slash + 6;
  }
  return out;
}

}  // namespace host
