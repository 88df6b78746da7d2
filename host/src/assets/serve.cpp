// Serving a request for the host's own origin out of the asset table.
#include <algorithm>
#include <array>

#include "assets/text.hpp"
#include "host/assets.hpp"
#include "host/utf8.hpp"

namespace host {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_prefix(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Recognises only PNG, JPEG, GIF and WebP signatures, and anything else gives an empty view. WebP
// needs "RIFF" at offset 0 and "WEBP" at offset 8.
std::string_view sniff(std::span<const std::uint8_t> b) {
  using namespace std::string_view_literals;
  if (has_prefix(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (has_prefix(b, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (has_prefix(b, "GIF87a"sv) || has_prefix(b, "GIF89a"sv)) return "image/gif";
  if (has_prefix(b, "RIFF"sv) && b.size() >= 12 && has_prefix(b.subspan(8), "WEBP"sv)) {
    return "image/webp";
  }
  return {};
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with_svg(std::string_view path) {
  return path.size() >= 4 && lower(path.substr(path.size() - 4)) == ".svg";
}

}  // namespace

// A '%' needs two more characters after it: "%41" becomes "A", while "%4" and "%zz" stay as they
// are. Decoded bytes are not checked, so the result may not be valid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// SVG files skip sniffing, since they are text. "/img/Logo.SVG" gives "image/svg+xml" and
// "/LICENSE" gives "application/octet-stream". An unlisted extension such as ".txt" falls back to
// "text/html".
std::string content_type(std::string_view path, std::span<const std::uint8_t> bytes) {
  if (!ends_with_svg(path)) {
    if (const std::string_view sniffed = sniff(bytes); !sniffed.empty())
      return std::string(sniffed);
  }
  // Without a '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kByExtension{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"ico", "image/vnd.microsoft.icon"},
      {"svg", "image/svg+xml"},
  }};
  const std::string ext = lower(name.substr(dot + 1));
  for (const auto& [e, type] : kByExtension) {
    if (ext == e) return std::string(type);
  }
  return "text/html";
}

std::variant<ServedAsset, std::string> serve_asset(const AssetProvider& assets,
                                                   std::string_view request_path) {
  // Only one trailing slash is dropped, and before decoding, so an encoded "%2F" at the end
  // survives.
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = repair_utf8(percent_decode(request_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // The candidates are tried in order, and the last one makes any unknown path serve the root page
  // when it exists. A request for "docs/" tries "/docs", "/docs.html", "/docs/index.html", then
  // "/index.html".
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html",
                                              "/" + path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    std::optional<std::vector<std::uint8_t>> bytes = assets.get(key);
    if (!bytes) continue;
    ServedAsset served;
    served.path = key;
    // The type follows the key that matched, not the request path.
    served.mime_type = content_type(key, *bytes);
    if (key.ends_with(".html")) {
      // HTML goes through repair_utf8, so the bytes served may differ from the stored ones.
      const std::string text =
          repair_utf8({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
      served.bytes.assign(text.begin(), text.end());
    } else {
      served.bytes = std::move(*bytes);
    }
    return served;
  }
  return "asset not found: " + path;
}

}  // namespace host
