#include "sidecar_line.hpp"

#include <simdjson.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "host/json.hpp"
#include "host/utf8.hpp"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// simdjson's buffers grow to the longest line seen; past this they are given back after the line.
constexpr size_t kKeptParserCapacity = 1 << 20;
constexpr size_t kFirstParserCapacity = 4096;

// Checks structure only: no value is built, and nesting deeper than the bound stops the parse.
class DepthBoundedCheck : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_ <= host::kMaxJsonDepth; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_ <= host::kMaxJsonDepth; }
  bool end_array() override { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  int depth_ = 0;
};

// The slow road, for the lines simdjson cannot judge. Its lexer reads a NUL byte as the end of
// the input, so a line holding one is refused first (no JSON text holds a raw NUL).
bool nlohmann_check(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  DepthBoundedCheck check;
  return nlohmann::json::sax_parse(text.begin(), text.end(), &check, nlohmann::json::input_format_t::json,
                                   /*strict=*/true);
}

// simdjson's verdict on `text`, through one parser per thread that keeps its buffers between lines.
simdjson::error_code simdjson_check(std::string_view text) {
  thread_local simdjson::dom::parser parser;
  // A fresh parser, and one whose allocation failed, would otherwise take simdjson's own bound.
  if (parser.max_depth() != static_cast<size_t>(host::kMaxJsonDepth)) {
    if (auto error = parser.allocate(std::max(text.size(), kFirstParserCapacity), host::kMaxJsonDepth)) {
      parser = simdjson::dom::parser();
      return error;
    }
  }
  simdjson::error_code error = parser.parse(text.data(), text.size()).error();
  if (parser.capacity() > kKeptParserCapacity) parser = simdjson::dom::parser();
  return error;
}

enum class Verdict { kValue, kNotValue, kNotUtf8, kUndecided };

Verdict fast_verdict(std::string_view text) {
  switch (simdjson_check(text)) {
    case simdjson::SUCCESS:
      return Verdict::kValue;
    case simdjson::UTF8_ERROR:
      return Verdict::kNotUtf8;
    // Integers outside 64 bits are JSON all the same; out of memory, or a line over 4 GiB, is
    // simdjson's limit, not the line's fault.
    case simdjson::NUMBER_ERROR:
    case simdjson::NUMBER_OUT_OF_RANGE:
    case simdjson::MEMALLOC:
    case simdjson::CAPACITY:
      return Verdict::kUndecided;
    default:
      return Verdict::kNotValue;
  }
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The checkers' verdict on `text`; `repaired` holds `text` once it had to be made UTF-8.
Verdict check(std::string_view& text, std::string& repaired, bool& is_repaired) {
  auto repair = [&] {
    repaired = host::repair_utf8(text);
    text = repaired;
    is_repaired = true;
  };
  // simdjson validates the UTF-8 as it parses, so a line is repaired only when that fails.
  Verdict verdict = fast_verdict(text);
  if (verdict == Verdict::kNotUtf8) {
    repair();
    verdict = fast_verdict(text);
  }
  if (verdict == Verdict::kUndecided) {
    if (!is_repaired) repair();
    verdict = nlohmann_check(text) ? Verdict::kValue : Verdict::kNotValue;
  }
  return verdict;
}

}  // namespace

std::optional<std::string> sidecar_line_payload(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  // The mark is not JSON white space, so such a line is no JSON text.
  if (line.starts_with(kByteOrderMark)) return std::nullopt;

  std::string repaired;
  bool is_repaired = false;
  Verdict verdict = check(line, repaired, is_repaired);
  // A lone surrogate's escape is JSON, but both checkers refuse it (a stream cut inside a pair
  // writes one); as U+FFFD it passes. Rare enough to be tried only on a refused line.
  if (verdict != Verdict::kValue && line.find("\\u") != std::string_view::npos) {
    std::string surrogates_repaired = host::repair_lone_surrogate_escapes(std::string(line));
    if (surrogates_repaired != line) {
      repaired = std::move(surrogates_repaired);
      line = repaired;
      is_repaired = true;
      verdict = check(line, repaired, is_repaired);
    }
  }
  if (verdict != Verdict::kValue) return std::nullopt;

  size_t first = 0, last = line.size();
  while (first < last && is_json_space(line[first])) ++first;
  while (last > first && is_json_space(line[last - 1])) --last;
  if (is_repaired && first == 0 && last == repaired.size()) return repaired;
  return std::string(line.substr(first, last - first));
}
