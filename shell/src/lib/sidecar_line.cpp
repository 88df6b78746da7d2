#include "sidecar_line.hpp"

#include <nlohmann/json.hpp>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Length of the well-formed sequence at the start of `s`, or the negated length of its maximal
// ill-formed prefix (at least 1).
int utf8_sequence(const unsigned char* s, size_t left) {
  unsigned char lead = s[0];
  if (lead < 0x80) return 1;
  int need;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (static_cast<size_t>(i) >= left) return -i;
    unsigned char c = s[i];
    bool ok = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return -i;
  }
  return need + 1;
}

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
  bool start_object(std::size_t) override { return ++depth_ <= kMaxJsonDepth; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_ <= kMaxJsonDepth; }
  bool end_array() override { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  int depth_ = 0;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string repair_utf8(std::string_view bytes) {
  auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  // Fast path: most lines are valid; copy once when they are.
  while (i < n) {
    int len = utf8_sequence(s + i, n - i);
    if (len < 0) break;
    i += static_cast<size_t>(len);
  }
  if (i == n) return std::string(bytes);

  std::string out;
  out.reserve(n + 16);
  out.append(bytes.substr(0, i));
  while (i < n) {
    int len = utf8_sequence(s + i, n - i);
    if (len > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(len)));
      i += static_cast<size_t>(len);
    } else {
      out.append(kReplacement);
      i += static_cast<size_t>(-len);
    }
  }
  return out;
}

bool is_single_json_value(std::string_view text) {
  DepthBoundedCheck check;
  return nlohmann::json::sax_parse(text.begin(), text.end(), &check, nlohmann::json::input_format_t::json,
                                   /*strict=*/true);
}

std::optional<std::string> sidecar_line_payload(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  // The mark is not JSON white space, so such a line is no JSON text (the parser would skip it).
  if (line.starts_with(kByteOrderMark)) return std::nullopt;
  std::string text = repair_utf8(line);
  if (!is_single_json_value(text)) return std::nullopt;
  size_t first = 0, last = text.size();
  while (first < last && is_json_space(text[first])) ++first;
  while (last > first && is_json_space(text[last - 1])) --last;
  if (first != 0 || last != text.size()) text = text.substr(first, last - first);
  return text;
}
