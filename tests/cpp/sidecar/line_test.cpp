#include "sidecar_line.hpp"

#include <gtest/gtest.h>

#include <string>

#include "host/json.hpp"

namespace {

using namespace std::string_literals;

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(SidecarLinePayload, KeepsExactlyOneJsonValue) {
  struct Case {
    std::string line;
    std::optional<std::string> payload;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":"1","result":{}})" "\r", R"({"jsonrpc":"2.0","id":"1","result":{}})"},
      {"\r", std::nullopt},
      {"", std::nullopt},
      {"{\"a\":1}\r\r", "{\"a\":1}"},  // the second CR is white space around the value
      {"42", "42"},
      {"\"a text\"", "\"a text\""},
      {"  [1, 2]\t ", "[1, 2]"},
      {"null", "null"},
      {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}"},  // repeated keys: the page's parse decides
      {"{\"a\":1}{\"b\":2}", std::nullopt},
      {"{\"a\":1} // comment", std::nullopt},
      {"[1,]", std::nullopt},
      {"{\"a\":", std::nullopt},
      {"NaN", std::nullopt},
      {"plain log text", std::nullopt},
      {"   ", std::nullopt},
      {"{\"t\":\"a\xFF" "b\"}", "{\"t\":\"a" + kFFFD + "b\"}"},
      {"\xEF\xBB\xBF{\"a\":1}", std::nullopt},  // a byte-order mark is not white space
      {"\xEF\xBB\xBF", std::nullopt},
      {" \xEF\xBB\xBF" "1", std::nullopt},
      {"\"\xEF\xBB\xBF\"", "\"\xEF\xBB\xBF\""},  // inside a text it is a character like any other
      {"{\"a\":1}\0junk"s, std::nullopt},  // a NUL byte does not end the line
      {"\"a\0b\""s, std::nullopt},
      // Integers beyond 64 bits are JSON; numbers beyond a double's range are not kept.
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"[-9223372036854775809, 18446744073709551616]", "[-9223372036854775809, 18446744073709551616]"},
      {"[18446744073709551616,\"\xFF\"]", "[18446744073709551616,\"" + kFFFD + "\"]"},
      {"123456789012345678901234567890\0junk"s, std::nullopt},
      {"1e400", std::nullopt},
      {"01", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sidecar_line_payload(c.line), c.payload) << "line: " << c.line;
}

// What a conforming JSON parser takes is kept, as the page will read it; what it refuses is not.
TEST(SidecarLinePayload, TakesWhatAConformingParserTakes) {
  struct Case {
    const char* group;
    std::string line;
    std::optional<std::string> payload;
  };
  const auto kept = [](std::string text) { return std::optional<std::string>(std::move(text)); };
  const std::optional<std::string> refused;
  const Case cases[] = {
      {"numbers", "-0", kept("-0")},
      {"numbers", "[0.5E+10,-1.5e-3,1E2,0e0]", kept("[0.5E+10,-1.5e-3,1E2,0e0]")},
      {"numbers", "1e-400", kept("1e-400")},  // an underflow reads as 0
      {"numbers", "0." + std::string(1000, '0') + "1", kept("0." + std::string(1000, '0') + "1")},
      {"numbers", "1.", refused},
      {"numbers", ".5", refused},
      {"numbers", "+1", refused},
      {"numbers", "-", refused},
      {"numbers", "0x10", refused},
      {"numbers", "1e", refused},
      {"numbers", "Infinity", refused},
      {"numbers", "-01", refused},
      // A lone UTF-16 surrogate's escape is JSON; it reaches the page as U+FFFD.
      {"escapes", R"({"jsonrpc":"2.0","method":"stream_token","params":{"token":"half \ud83d"}})",
       kept(R"({"jsonrpc":"2.0","method":"stream_token","params":{"token":"half \ufffd"}})")},
      {"escapes", R"("\ude00")", kept(R"("\ufffd")")},
      {"escapes", R"("\uD83D")", kept(R"("\ufffd")")},
      {"escapes", R"("\ud83d\u0041")", kept(R"("\ufffd\u0041")")},
      {"escapes", R"("\ude00\ud83d")", kept(R"("\ufffd\ufffd")")},
      {"escapes", R"({"\ud800":1})", kept(R"({"\ufffd":1})")},
      {"escapes", R"("\ud83d\ude00")", kept(R"("\ud83d\ude00")")},
      {"escapes", R"("\\ud83d")", kept(R"("\\ud83d")")},  // an escaped backslash, then letters
      {"escapes", R"([18446744073709551616,"\udc00"])", kept(R"([18446744073709551616,"\ufffd"])")},
      {"escapes", "[\"\xFF\",\"\\ud800\"]", kept("[\"\xEF\xBF\xBD\",\"\\ufffd\"]")},
      {"escapes", R"("\u0000\u00e9\"\\\/\b\f\n\r\t")", kept(R"("\u0000\u00e9\"\\\/\b\f\n\r\t")")},
      {"escapes", "\"a\x7F" "b\"", kept("\"a\x7F" "b\"")},
      {"escapes", R"({"a":"\ud800")", refused},
      {"escapes", R"(\ud83d)", refused},
      {"escapes", R"("\x41")", refused},
      {"escapes", R"("\u12")", refused},
      {"escapes", R"("\U0041")", refused},
      {"escapes", R"("\'")", refused},
      {"escapes", "\"a\x01" "b\"", refused},
      {"escapes", "\"a\tb\"", refused},
      {"nesting", R"({"a":{"b":[{},[],[[null]]]}})", kept(R"({"a":{"b":[{},[],[[null]]]}})")},
      {"nesting", "[", refused},
      {"nesting", "]", refused},
      {"nesting", "[}", refused},
      {"nesting", R"({"a" 1})", refused},
      {"nesting", R"({1:2})", refused},
      {"whitespace", "\t\r [ 1 ,\r2 ]\t", kept("[ 1 ,\r2 ]")},
      {"whitespace", "\f1", refused},
      {"whitespace", "\v1", refused},
      {"whitespace", "\xC2\xA0" "1", refused},
      {"encodings", "\"\xF0\x9F\x98\x80 \xEF\xBF\xBF\"", kept("\"\xF0\x9F\x98\x80 \xEF\xBF\xBF\"")},
      {"encodings", "\"\xC0\xAF\"", kept("\"" + kFFFD + kFFFD + "\"")},                 // overlong
      {"encodings", "\"\xED\xA0\xBD\"", kept("\"" + kFFFD + kFFFD + kFFFD + "\"")},     // a raw surrogate
      {"encodings", "\"\xF4\x90\x80\x80\"", kept("\"" + kFFFD + kFFFD + kFFFD + kFFFD + "\"")},  // above U+10FFFF
      {"encodings", "\"\xE2\x82\"", kept("\"" + kFFFD + "\"")},                         // cut short
      {"encodings", "{\0}\0"s, refused},                                                 // UTF-16
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sidecar_line_payload(c.line), c.payload) << c.group << ": " << c.line;
  }
}

TEST(SidecarLinePayload, NestingIsBoundedWithoutRecursion) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(sidecar_line_payload(nested(host::kMaxJsonDepth)));
  EXPECT_FALSE(sidecar_line_payload(nested(host::kMaxJsonDepth + 1)));
  // Far deeper than any stack would take by recursion: dropped, without harm.
  EXPECT_FALSE(sidecar_line_payload(nested(2'000'000)));
  EXPECT_FALSE(sidecar_line_payload(std::string(2'000'000, '[')));
  std::string objects;
  for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(sidecar_line_payload(objects + "1" + std::string(100'000, '}')));
  // The bound holds as well after a line long enough to make the checker give its memory back.
  EXPECT_TRUE(sidecar_line_payload("[\"" + std::string(4 << 20, 'x') + "\"]"));
  EXPECT_TRUE(sidecar_line_payload(nested(host::kMaxJsonDepth)));
  EXPECT_FALSE(sidecar_line_payload(nested(host::kMaxJsonDepth + 1)));
}

}  // namespace
