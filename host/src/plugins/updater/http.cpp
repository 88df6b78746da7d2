/*
 * Performs one HTTPS GET with libcurl and keeps the body in memory. fetch sets up a curl handle
 * whose write and progress callbacks share one Transfer: on_data stores bytes and stops the
 * transfer when the body would exceed max_bytes or the caller cancels, and on_progress passes byte
 * counts on and checks cancellation too. Afterwards fetch turns curl's result into an error text,
 * testing cancellation, then size, stall and protocol in that order.
 */
#include "http.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace host::updater {
namespace {

// too_large records that on_data, not curl, ended the transfer for size.
struct Transfer {
  const FetchOptions* options;
  FetchResult result;
  bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Bytes held plus this chunk: with max_bytes 100, 90 bytes held and a 20-byte chunk arriving,
  // the chunk is refused; max_bytes 0 sets no bound.
  if (t->options->max_bytes && t->result.body.size() + n > t->options->max_bytes) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  if (t->options->cancelled && t->options->cancelled()) return 0;
  t->result.body.insert(t->result.body.end(), data, data + n);
  return n;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->options->cancelled && t->options->cancelled()) return 1;  // aborts the transfer
  // Calls made before the first byte (now 0) are not passed on; total is 0 while the size is
  // unknown.
  if (t->options->on_progress && now > 0)
    t->options->on_progress(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total));
  return 0;
}

void global_init() {
  // curl_global_init must run once and not alongside other threads' curl use, so concurrent first
  // requests share this one call.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool is_https_url(const std::string& url) {
  if (url.size() < 9) return false;
  std::string scheme;
  for (std::size_t i = 0; i < 8; ++i) scheme += static_cast<char>(std::tolower(url[i]));
  return scheme == "https://";
}

std::variant<FetchResult, std::string> fetch(const std::string& url, const FetchOptions& options) {
  if (!is_https_url(url)) return std::string("only https addresses are allowed: ") + url;
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::string("cannot start an HTTP request");
  Transfer transfer{&options, {}, false};
  char error[CURL_ERROR_SIZE] = "";
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Accept: " + options.accept).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                          curl_slist_free_all);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // A redirect to another scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which gets its own message
  // below.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Less than 1 byte per second for stall_seconds fails with CURLE_OPERATION_TIMEDOUT.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_seconds);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.stall_seconds);
  if (options.max_bytes)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());

  CURLcode code = curl_easy_perform(c);
  // Tested first because a cancel aborts curl with a write or callback error, which would
  // otherwise be reported as a failed request.
  if (options.cancelled && options.cancelled()) return std::string("the request was stopped: the program is ending");
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return std::string("the response is larger than ") + std::to_string(options.max_bytes) +
           " bytes";
  if (code == CURLE_OPERATION_TIMEDOUT)
    return std::string("the server sent nothing for ") + std::to_string(options.stall_seconds) +
           " seconds";
  if (code == CURLE_UNSUPPORTED_PROTOCOL)
    return std::string("refused a redirect to an address that is not https");
  if (code != CURLE_OK)
    return std::string("request to ") + url + " failed: " + (error[0] ? error : curl_easy_strerror(code));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.result.status);
  return std::move(transfer.result);
}

}  // namespace host::updater
