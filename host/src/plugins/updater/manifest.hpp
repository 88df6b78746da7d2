// The release feed's manifest: parsing, the version rule and the choice of the platform entry.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "host/json.hpp"
#include "host/semver.hpp"

namespace host::updater {

struct Release {
  std::string version;   // without leading "v"
  SemVer semver;
  std::string notes;
  std::optional<std::string> pub_date;  // RFC 3339, as the feed wrote it
  std::string url;
  std::string signature;  // Base64 of a minisign signature file
  Json raw;               // the manifest as received
};

// Linux targets looked up in `platforms`, first present wins.
inline constexpr std::string_view kLinuxTargets[] = {"linux-x86_64-appimage", "linux-x86_64"};

bool is_rfc3339(std::string_view text);

// nothing: no newer release. A Release: the release to offer. A text: the manifest is unusable.
using CheckOutcome = std::variant<std::monostate, Release, std::string>;
CheckOutcome evaluate_manifest(std::string_view body, const SemVer& current,
                               std::span<const std::string_view> targets);

}  // namespace host::updater
