// The host's own page scripts (host/js/**/*.js), embedded at build time.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace host {

struct PageScript {
  // Relative to host/js, with "/" separators: "00-core.js", "plugins/20-fs.js".
  std::string_view path;
  std::string_view text;
};

// Every embedded script, ordered by path.
std::span<const PageScript> page_script_table();
// The text of one script, or nothing when no such file was embedded.
std::optional<std::string_view> page_script(std::string_view path);
// The same as an owned text, as a plugin hands its scripts over.
inline std::optional<std::string> page_script_text(std::string_view path) {
  auto text = page_script(path);
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace host
