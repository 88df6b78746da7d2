/*
 * Sorts addresses against the host's own origin and builds addresses inside it, with GLib's full
 * URI parser for the strict origin test and a scheme-only parse for web addresses.
 */
#include "origin.hpp"

#include <glib.h>

namespace host::gtk {

bool is_local_uri(const char* uri) {
  if (uri == nullptr) return false;
  // A relative or malformed string fails to parse here, so it never counts as local.
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  return scheme && host && g_ascii_strcasecmp(scheme, kScheme) == 0 && g_ascii_strcasecmp(host, kHostName) == 0 &&
         g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
}

bool is_web_uri(const char* uri) {
  if (uri == nullptr) return false;
  g_autofree char* scheme = g_uri_parse_scheme(uri);
  return scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
}

std::string local_uri(const std::string& path) {
  std::string uri = std::string(kScheme) + "://" + kHostName + "/";
  uri += path.starts_with('/') ? path.substr(1) : path;
  return uri;
}

}  // namespace host::gtk
