// The host's one UTF-8 check and repair, which the asset server, the file commands and the
// sidecar reader all use.
#include "host/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Utf8, RepairReplacesEachMaximalIllFormedSubpartAndValidMeansUnchanged) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\0b"s, "a\0b"s},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € and an emoji
      // The edges of the ranges: U+D7FF, U+E000, U+FFFF and U+10FFFF are characters.
      {"\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC0\xAF", R + R},                   // overlong: two bytes, two replacements
      {"\xC1\xBF", R + R},
      {"\xE0\x80\x80", R + R + R},           // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", R + R + R + R},   // overlong four-byte form
      {"\xED\xA0\x80", R + R + R},           // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},   // above U+10FFFF
      {"\xF5\x80\x80\x80", R + R + R + R},
      {"\xF0\x9F\x98x", R + "x"},            // truncated sequence: one replacement
      {"\xF0\x9F\x98\xC3\xA9", R + "\xC3\xA9"},  // the byte that cut it short starts anew
      {"\xE2\x82", R},                       // truncated at the end
      {"\xE2\x82z", R + "z"},
      {"\x80\x80", R + R},                   // stray continuation bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::repair_utf8(c.in), c.out) << "input bytes: " << c.in;
    EXPECT_EQ(host::is_valid_utf8(c.in), c.in == c.out) << "input bytes: " << c.in;
  }
}

}  // namespace
