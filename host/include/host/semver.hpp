// Semantic versions (semver.org 2.0.0): parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part without the leading '-', empty when none
  std::string build;  // build metadata without the leading '+', empty when none

  // Parses "1.2.3", "1.2.3-rc.1+b5". A leading 'v' is not accepted here; callers drop it.
  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;
};

// Precedence: numeric parts, then a pre-release below its release (identifiers compared by the
// rules of semver), then build metadata as a last tie-break so the order is total.
std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool operator<(const SemVer& a, const SemVer& b) { return compare(a, b) < 0; }
inline bool operator==(const SemVer& a, const SemVer& b) { return compare(a, b) == 0; }

}  // namespace host
