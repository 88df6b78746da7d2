/*
 * Parses, prints and orders version strings of the form major.minor.patch, with an optional
 * -prerelease and an optional +build part. parse splits off the build after the first '+', then
 * the prerelease after the first '-' in what remains. It checks their dot-separated identifiers
 * and requires exactly three numeric core fields. compare orders by the three numbers, then by
 * prerelease, then by build, using compare_identifiers for the identifier lists.
 */
#include "host/semver.hpp"

#include <charconv>
#include <vector>

namespace host {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // No leading zeros in the numeric core, as semver requires.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // A value too large for 64 bits makes from_chars report an error, so the field is rejected.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    // With no dot left, npos as the count takes the rest. An empty text or a trailing dot yields
    // an empty part, which valid_identifiers rejects.
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  for (auto part : split_dots(s)) {
    if (part.empty()) return false;
    for (char c : part)
      if (!is_identifier_char(c)) return false;
    if (numeric_no_leading_zero && is_digits(part) && part.size() > 1 && part[0] == '0')
      return false;
  }
  return true;
}

// Dot-separated identifiers: numeric ones compare numerically and rank below alphanumeric ones;
// a shorter list that is a prefix of a longer one ranks lower.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  auto pa = split_dots(a), pb = split_dots(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    bool na = is_digits(pa[i]), nb = is_digits(pb[i]);
    if (na && nb) {
      // Numeric identifiers carry no leading zero in a prerelease, so the longer one is larger
      // ("10" > "9"). Equal lengths then compare like numbers.
      if (pa[i].size() != pb[i].size()) return pa[i].size() <=> pb[i].size();
      if (auto c = pa[i].compare(pb[i]); c != 0) return c <=> 0;
    } else if (na != nb) {
      // A numeric identifier ranks below an alphanumeric one, so 1.0.0-1 < 1.0.0-alpha.
      return na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = pa[i].compare(pb[i]); c != 0) {
      return c <=> 0;
    }
  }
  // All shared positions are equal, so the shorter list ranks lower: alpha < alpha.1.
  return pa.size() <=> pb.size();
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build is split off first, so a '-' inside it, as in 1.0.0+a-b, stays in the build.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
    if (!valid_identifiers(v.build, false)) return std::nullopt;
  }
  // The first '-' begins the prerelease, so 1.0.0-rc-1 has the prerelease "rc-1".
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without a prerelease ranks above one with it: 1.0.0 > 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // The build is ordered too, and a missing build ranks lower. compare therefore answers equal
  // only when all five fields match exactly.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifiers(a.build, b.build);
}

}  // namespace host
