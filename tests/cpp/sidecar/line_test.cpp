#include "sidecar_line.hpp"

#include <gtest/gtest.h>

#include <string>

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

TEST(SidecarLinePayload, NestingIsBoundedWithoutRecursion) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(sidecar_line_payload(nested(kMaxJsonDepth)));
  EXPECT_FALSE(sidecar_line_payload(nested(kMaxJsonDepth + 1)));
  // Far deeper than any stack would take by recursion: dropped, without harm.
  EXPECT_FALSE(sidecar_line_payload(nested(2'000'000)));
  EXPECT_FALSE(sidecar_line_payload(std::string(2'000'000, '[')));
  std::string objects;
  for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(sidecar_line_payload(objects + "1" + std::string(100'000, '}')));
  // The bound holds as well after a line long enough to make the checker give its memory back.
  EXPECT_TRUE(sidecar_line_payload("[\"" + std::string(4 << 20, 'x') + "\"]"));
  EXPECT_TRUE(sidecar_line_payload(nested(kMaxJsonDepth)));
  EXPECT_FALSE(sidecar_line_payload(nested(kMaxJsonDepth + 1)));
}

}  // namespace
