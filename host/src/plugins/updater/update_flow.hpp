// The two steps of an update, free of the page: ask the feed for a newer release, and download,
// verify and install one.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "host/semver.hpp"
#include "manifest.hpp"
#include "updater_plugin.hpp"

namespace host::updater {

// nothing: no newer release; a Release; or the reason the check failed.
CheckOutcome check_feed(const std::vector<std::string>& endpoints, const SemVer& current,
                        const UpdaterOptions& options);

using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Downloads the release, verifies it against `pubkey` (Base64 of a minisign public-key file) and
// installs it over options.executable. Answers nothing on success, else the reason; nothing is
// written unless the signature verified.
std::optional<std::string> download_and_install(const Release& release, const std::string& pubkey,
                                                const UpdaterOptions& options, Progress progress);

}  // namespace host::updater
