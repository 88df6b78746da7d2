/*
 * These tests cover three things: SemVer parsing and printing, SemVer precedence, and the RFC 3339
 * check on release times. They also drive evaluate_manifest through a table of manifest bodies.
 * Its outcome is a variant holding one of three things: monostate when there is no newer release,
 * a string when there is an error, or a Release when a newer one applies. Each case is compared
 * through a single label: "none", "error", or the Release's url.
 */
#include <gtest/gtest.h>

#include "host/semver.hpp"
#include "plugins/updater/manifest.hpp"

using host::SemVer;
using namespace host::updater;

namespace {

// Dereferences the parse without checking, so it may only be given valid texts.
SemVer v(const char* text) { return *SemVer::parse(text); }

TEST(SemVer, ParsesAndRejects) {
  EXPECT_EQ(v("1.2.3-rc.1+b5").to_string(), "1.2.3-rc.1+b5");
  // The rejected texts show the rules: exactly three numeric parts, no leading zeros, no empty or
  // leading-zero numeric pre-release part, no empty build part, and no "v" prefix.
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "a.b.c", "1.2.3+",
                          "<b>1.0.0</b>", "v1.2.3", ""})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

TEST(SemVer, PrecedenceInOrder) {
  // Each entry ranks strictly below the next.
  const char* order[] = {"0.2.0-alpha", "0.2.0-alpha.1", "0.2.0-alpha.beta", "0.2.0-beta.2",
                         "0.2.0-beta.11", "0.2.0-rc.1", "0.2.0", "0.2.0+build.1", "0.2.0+build.2",
                         "0.2.1", "0.10.0", "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    EXPECT_TRUE(v(order[i]) < v(order[i + 1])) << order[i] << " < " << order[i + 1];
    // The reverse check makes each step strict, not merely less-or-equal.
    EXPECT_FALSE(v(order[i + 1]) < v(order[i])) << order[i + 1];
  }
  EXPECT_TRUE(v("1.0.0") == v("1.0.0"));
}

TEST(ReleaseTimes, Rfc3339) {
  for (const char* good : {"2026-12-01T10:00:00Z", "2026-12-01T10:00:00.123+02:00", "2024-02-29t00:00:00z"})
    EXPECT_TRUE(is_rfc3339(good)) << good;
  // 2024-02-29 is valid but 2025-02-29 is not, because only 2024 is a leap year. The zone must be
  // present, and its offset hour needs two digits.
  for (const char* bad : {"2026-12-01", "2026-13-01T10:00:00Z", "2025-02-29T00:00:00Z",
                          "2026-12-01T10:00:00", "yesterday", "2026-12-01T10:00:00+2:00"})
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

struct ManifestCase {
  const char* name;
  const char* body;
  const char* expect;  // "none", "error", or the url of the release
};

TEST(Manifest, Evaluation) {
  const SemVer current = v("0.2.0");
  const ManifestCase cases[] = {
      {"linux entry", R"({"version":"v0.3.0","platforms":{"linux-x86_64":{"url":"https://x/a","signature":"s"}}})", "https://x/a"},
      {"appimage first", R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://x/plain","signature":"s"},"linux-x86_64-appimage":{"url":"https://x/ai","signature":"s"}}})", "https://x/ai"},
      {"top-level url", R"({"name":"0.3.0","url":"https://x/top","signature":"s"})", "https://x/top"},
      {"only other targets", R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://x/w","signature":"s"}}})", "error"},
      {"no platforms no signature", R"({"version":"0.3.0","url":"https://x/top"})", "error"},
      {"entry without signature", R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://x/a"}}})", "error"},
      {"bad pub_date", R"({"version":"0.3.0","pub_date":"soon","url":"u","signature":"s"})", "error"},
      {"good pub_date", R"({"version":"0.3.0","pub_date":"2026-12-01T10:00:00Z","url":"u","signature":"s"})", "u"},
      {"equal version", R"({"version":"0.2.0","url":"u","signature":"s"})", "none"},
      {"pre-release of current", R"({"version":"0.2.0-rc.1","url":"u","signature":"s"})", "none"},
      {"older version", R"({"version":"0.1.9","url":"u","signature":"s"})", "none"},
      {"markup as version", R"({"version":"<img src=x onerror=alert(1)>","url":"u","signature":"s"})", "error"},
      {"no version", R"({"url":"u","signature":"s"})", "error"},
      {"not an object", R"([1,2])", "error"},
      {"not json", "<html>", "error"},
  };
  for (const auto& c : cases) {
    auto outcome = evaluate_manifest(c.body, current, kLinuxTargets);
    // Turns the three-way outcome into the same label form that the table uses.
    std::string got = std::holds_alternative<std::monostate>(outcome)   ? "none"
                      : std::holds_alternative<std::string>(outcome) ? "error"
                                                                      : std::get<Release>(outcome).url;
    EXPECT_EQ(got, c.expect) << c.name;
  }
  // The manifest's version keeps a leading "v" in evaluate_manifest even though SemVer::parse
  // refuses one: "vv0.3.0" gives version 0.3.0, and raw keeps unknown fields such as "extra".
  auto release = std::get<Release>(evaluate_manifest(
      R"({"version":"vv0.3.0","notes":"n","url":"u","signature":"s","extra":1})", current, kLinuxTargets));
  EXPECT_EQ(release.version, "0.3.0");
  EXPECT_EQ(release.notes, "n");
  EXPECT_EQ(release.raw["extra"], 1);
}

}  // namespace
