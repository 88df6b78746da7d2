/*
 * Runs the two network steps of an update. check_feed asks each feed endpoint in turn and hands
 * the first successful body to evaluate_manifest. download_and_install fetches the release file,
 * verifies its minisign signature, and only then installs it. Both build their requests through
 * fetch_options, so the user agent, stall time, trust anchors and cancellation are shared, while
 * the accepted type and the size cap differ per request.
 */
#include "update_flow.hpp"

#include "http.hpp"
#include "install.hpp"
#include "minisign.hpp"

namespace host::updater {
namespace {

FetchOptions fetch_options(const UpdaterOptions& options, const char* accept, std::uint64_t max) {
  FetchOptions o;
  o.accept = accept;
  o.user_agent = options.user_agent;
  o.max_bytes = max;
  o.stall_seconds = options.stall_seconds;
  o.ca_file = options.ca_file;
  o.cancelled = options.cancelled;
  return o;
}

bool success(long status) { return status >= 200 && status < 300; }

}  // namespace

CheckOutcome check_feed(const std::vector<std::string>& endpoints, const SemVer& current,
                        const UpdaterOptions& options) {
  // This text is kept when the list is empty. Otherwise each failed endpoint overwrites it, so the
  // last failure is the one reported.
  std::string last_error = "no release feed is configured";
  for (const auto& endpoint : endpoints) {
    auto response =
        fetch(endpoint, fetch_options(options, "application/json", options.max_manifest_bytes));
    if (auto* error = std::get_if<std::string>(&response)) {
      last_error = *error;
      continue;
    }
    auto& result = std::get<FetchResult>(response);
    // Status 204 means there is no newer release, and it ends the search without trying later
    // endpoints.
    if (result.status == 204) return std::monostate{};
    if (!success(result.status)) {
      last_error = "the release feed answered status " + std::to_string(result.status);
      continue;
    }
    std::string body(result.body.begin(), result.body.end());
    // The first 2xx body decides the outcome: an unusable manifest is returned as such and is not
    // retried on the next endpoint.
    return evaluate_manifest(body, current, kLinuxTargets);
  }
  return last_error;
}

std::optional<std::string> download_and_install(const Release& release, const std::string& pubkey,
                                                const UpdaterOptions& options, Progress progress) {
  // The key is checked first: with a broken key nothing could ever verify.
  auto key = parse_public_key(pubkey);
  if (auto* error = std::get_if<std::string>(&key)) return *error;

  auto fetch_opts = fetch_options(options, "application/octet-stream", options.max_download_bytes);
  fetch_opts.on_progress = std::move(progress);
  auto response = fetch(release.url, fetch_opts);
  if (auto* error = std::get_if<std::string>(&response)) return *error;
  auto& result = std::get<FetchResult>(response);
  if (!success(result.status))
    return "Download request failed with status: " + std::to_string(result.status);

  if (auto error = verify_signature(result.body, release.signature, std::get<MinisignKey>(key)))
    return error;
  // The cancellation check comes after the download and verification but before anything is
  // written.
  if (options.cancelled && options.cancelled()) return "the update was stopped: the program is ending";
  return install_linux(options.executable, result.body);
}

}  // namespace host::updater
