// The bounded parse of outside JSON gives what the library's own parser gives, key order and
// repeated keys included, at any size; and the leading members of an object text.
#include <gtest/gtest.h>

#include <string>

#include "host/json.hpp"
#include "util/json_head.hpp"

using host::Json;
using host::parse_bounded_json;

namespace {

// An object text of `n` members "k0" ... "k<n-1>" holding their index; `repeat` adds "k0" again
// at the end, with the value -1.
std::string many_keys(std::size_t n, bool repeat = false) {
  std::string text = "{";
  for (std::size_t i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  if (repeat) text += ",\"k0\":-1";
  return text + "}";
}

TEST(BoundedJson, GivesWhatTheLibrarysParserGives) {
  const std::string texts[] = {
      "null", "true", "0", "-0", "1e300", "-12.5e-3", "18446744073709551615", "-9223372036854775808",
      R"("\u00fc \ud83d\ude00 \n \" \\ \/")", " \t\r\n[ 1 , [ ] , { } ]\n", R"({"b":1,"a":2})",
      R"({"a":1,"b":2,"a":3})", R"({"a":{"x":1},"a":[2]})", R"([{"k":[{"k":[]}]}])", R"({"":0," ":1})",
      many_keys(17, true), many_keys(1000, true), "\"\xc3\xbc\"",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    auto parsed = parse_bounded_json(text);
    EXPECT_FALSE(parsed.too_deep);
    // ordered_json compares objects member by member in order.
    EXPECT_EQ(parsed.value, Json::parse(text));
  }
  const std::string refused[] = {
      "", " ", "{", "[1,]", R"({"a":1,})", "01", "1.", ".5", "+1", "NaN", "'a'", "[1] [2]", R"({"a" 1})",
      R"("\ud800")", "\"\xff\"", "\"a\nb\"", "/* c */ 1", "[1] // c", "tru", "1e400",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_bounded_json(text).value.is_discarded());
  }
}

TEST(BoundedJson, ARepeatedKeyKeepsItsFirstPlaceAndTakesTheLastValueInObjectsOfAnySize) {
  for (std::size_t n : {3, 16, 17, 200000}) {
    SCOPED_TRACE(n);
    Json value = parse_bounded_json(many_keys(n, true)).value;
    ASSERT_TRUE(value.is_object());
    ASSERT_EQ(value.size(), n);
    EXPECT_EQ(value.begin().key(), "k0");
    EXPECT_EQ(value.begin().value(), -1);
    EXPECT_EQ((--value.end()).key(), "k" + std::to_string(n - 1));
    EXPECT_EQ(value["k" + std::to_string(n / 2)], n / 2);
  }
}

TEST(BoundedJson, NothingBelowTheDepthBoundIsBuilt) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto parsed = parse_bounded_json(R"({"a":1,"deep":)" + deep + R"(,"b":2})");
  EXPECT_TRUE(parsed.too_deep);
  ASSERT_TRUE(parsed.value.is_object());
  EXPECT_EQ(parsed.value["b"], 2);
  auto at_bound = parse_bounded_json(std::string(512, '[') + std::string(512, ']'));
  EXPECT_FALSE(at_bound.too_deep);
  EXPECT_TRUE(parse_bounded_json(std::string(513, '[') + std::string(513, ']')).too_deep);
  EXPECT_TRUE(parse_bounded_json(std::string(513, '[')).value.is_discarded());
}

TEST(BoundedJson, ReadingStopsPastTheValueBound) {
  // Each scalar, array and object counts one: here 1 + 3 + 1 + 2.
  const std::string text = R"({"a":1,"b":[2,{"c":3}],"d":"x"})";
  EXPECT_FALSE(parse_bounded_json(text, host::kMaxJsonDepth, 7).too_many);
  EXPECT_EQ(parse_bounded_json(text, host::kMaxJsonDepth, 7).value, Json::parse(text));
  auto over = parse_bounded_json(text, host::kMaxJsonDepth, 6);
  EXPECT_TRUE(over.too_many);
  EXPECT_TRUE(over.value.is_discarded());
  EXPECT_TRUE(parse_bounded_json(many_keys(200000), host::kMaxJsonDepth, 100000).too_many);
  // Below the depth bound nothing is built, so nothing there counts.
  auto deep = parse_bounded_json(std::string(100000, '[') + std::string(100000, ']'), 2, 5);
  EXPECT_TRUE(deep.too_deep);
  EXPECT_FALSE(deep.too_many);
}

TEST(JsonHead, ReadsTheLeadingPlainMembersAndStopsAtAnyOther) {
  struct Case {
    std::string text;
    Json members;
  } cases[] = {
      {R"({"id":5,"cmd":"x","args":{}})", Json{{"id", 5}, {"cmd", "x"}}},
      {R"( { "cmd" : "x" , "id" : 5 } )", Json{{"cmd", "x"}, {"id", 5}}},
      {R"({"id":5,"args":{},"cmd":"x"})", Json{{"id", 5}}},
      {R"({"args":{},"id":5,"cmd":"x"})", Json::object()},
      {R"({"id":{"n":5},"cmd":"x"})", Json::object()},
      // What follows the members read is never looked at, so it need not even be JSON.
      {R"({"id":5,"cmd":"x",)" + std::string(100000, '['), Json{{"id", 5}, {"cmd", "x"}}},
      {R"([{"id":5}])", Json::object()},
      {"5", Json::object()},
      {"", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(host::leading_members(c.text, {"id", "cmd"}), c.members);
  }
}

}  // namespace
