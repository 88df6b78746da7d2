// The updater's HTTPS client (libcurl, verifying with the system's trust store). It speaks only
// https, also on redirects, and bounds what a feed can make it hold or wait for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace host::updater {

struct FetchOptions {
  std::string accept;
  std::string user_agent;
  std::uint64_t max_bytes = 0;          // a larger body fails the request
  long stall_seconds = 30;              // no byte for this long fails the request
  std::optional<std::string> ca_file;   // extra trust anchors beside the system's
  // Called as bytes arrive: (received so far, announced total or 0).
  std::function<void(std::uint64_t, std::uint64_t)> on_progress;
  // Asked about once a second and as bytes arrive; true stops the request.
  std::function<bool()> cancelled;
};

struct FetchResult {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// Answers the response, or an error text naming what failed.
std::variant<FetchResult, std::string> fetch(const std::string& url, const FetchOptions& options);

bool is_https_url(const std::string& url);

}  // namespace host::updater
