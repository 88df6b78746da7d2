/*
 * Parses text into an absolute address with GLib's URI parser and opens an address with the
 * desktop's default handler through GIO.
 */
#include "host/system_handler.hpp"

#include <gio/gio.h>

namespace host {

std::optional<AbsoluteAddress> absolute_address(const std::string& text) {
  g_autoptr(GUri) parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  std::string scheme = g_uri_get_scheme(parsed);
  // The parser's scheme must be the address's own first characters, not one it made up.
  if (text.size() <= scheme.size() || text[scheme.size()] != ':' ||
      g_ascii_strncasecmp(text.c_str(), scheme.c_str(), scheme.size()) != 0) {
    return std::nullopt;
  }
  for (char& c : scheme) c = g_ascii_tolower(c);
  const char* host = g_uri_get_host(parsed);
  return AbsoluteAddress{scheme + text.substr(scheme.size()), scheme, host != nullptr ? host : ""};
}

std::optional<std::string> open_with_system_handler(const std::string& address) {
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return std::nullopt;
  // Answers nothing when GIO launched a handler, or else GIO's message or a fixed text.
  return error != nullptr ? error->message : "the system could not open the address";
}

}  // namespace host
