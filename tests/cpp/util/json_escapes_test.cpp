// Lone surrogate escapes, as JSON.stringify writes them, become U+FFFD; nothing else changes.
#include "util/json_escapes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "host/json.hpp"

namespace {

TEST(JsonEscapes, LoneSurrogatesBecomeTheReplacementAndEverythingElseStays) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // Raw strings keep each backslash literal, so every input is exactly the JSON text that is
  // scanned.
  const Case cases[] = {
      {"no escape", R"({"a":"plain ü"})", R"({"a":"plain ü"})"},
      {"a lone high one", R"(["https://example.com/\ud800"])", R"(["https://example.com/\ufffd"])"},
      {"a lone low one", R"({"x":"\uDC00"})", R"({"x":"\ufffd"})"},
      {"in a key", R"({"\udbff":1})", R"({"\ufffd":1})"},
      {"a pair stays", R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
      {"a pair in capitals stays", R"(["\uD83D\uDE00"])", R"(["\uD83D\uDE00"])"},
      {"two high ones, then a low one", R"(["\ud800\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])"},
      {"a low one before a high one", R"(["\ude00\ud83d"])", R"(["\ufffd\ufffd"])"},
      {"high at the very end", R"(["\ud800"])", R"(["\ufffd"])"},
      {"high, then another escape", R"(["\ud800\n\u0041"])", R"(["\ufffd\n\u0041"])"},
      {"an escaped backslash is no escape", R"(["\\ud800"])", R"(["\\ud800"])"},
      {"three backslashes are one and an escape", R"(["\\\ud800"])", R"(["\\\ufffd"])"},
      {"an escaped backslash between a pair's halves", R"(["\ud83d\\ude00"])", R"(["\ufffd\\ude00"])"},
      {"characters beside surrogates stay", R"(["\ud7ff\ue000"])", R"(["\ud7ff\ue000"])"},
      {"a short escape at the end", R"(["\ud8)", R"(["\ud8)"},
      {"a lone backslash at the end", "[\"\\", "[\"\\"},
  };
  for (const auto& c : cases) {
    // The trace attaches the case name to any failure in this iteration.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::repair_lone_surrogate_escapes(c.in), c.out);
  }
}

TEST(JsonEscapes, TheRepairedTextParsesStrictly) {
  host::Json value = host::Json::parse(host::repair_lone_surrogate_escapes(R"({"a\udc00":"x\ud800y"})"));
  EXPECT_EQ(value, (host::Json{{"a\xEF\xBF\xBD", "x\xEF\xBF\xBDy"}}));
}

}  // namespace
