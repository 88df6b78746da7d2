// The host's scheme: every request to app://localhost/ is answered from the asset table, with an
// explicit Content-Type (module scripts do not run without a JavaScript type).
#include <libsoup/soup.h>

#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "backend.hpp"
#include "host/assets.hpp"

namespace host::gtk {
namespace {

// Owned by the scheme registration and freed by its destroy notifier; an empty policy optional
// means no Content-Security-Policy header is sent.
struct SchemeData {
  std::shared_ptr<const AssetProvider> assets;
  std::optional<std::string> content_security_policy;
};

// Every failure, whatever its cause, is reported in the "host-scheme" domain with code 404.
void fail(WebKitURISchemeRequest* request, const std::string& text) {
  g_autoptr(GError) error = g_error_new_literal(g_quark_from_static_string("host-scheme"), 404, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* data = static_cast<SchemeData*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The handler receives every address of the scheme, so other hosts, ports or user parts under
  // "app:" are turned away here.
  if (!is_local_uri(uri)) {
    fail(request, std::string("not a page of this program: ") + (uri ? uri : ""));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!data->assets) {
    fail(request, "no assets");
    return;
  }
  // A request without a path is served as "/".
  auto served = serve_asset(*data->assets, path ? path : "/");
  if (auto* error = std::get_if<std::string>(&served)) {
    fail(request, *error);
    return;
  }
  auto& asset = std::get<ServedAsset>(served);
  const gsize size = asset.bytes.size();
  // g_bytes_new copies the asset's bytes, so the stream does not depend on `asset` after this
  // function returns.
  g_autoptr(GBytes) bytes = g_bytes_new(asset.bytes.data(), size);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);

  // "text/html" becomes "text/html; charset=utf-8", and so does "application/json"; types such as
  // "image/png" stay bare.
  std::string content_type = asset.mime_type;
  if (content_type.starts_with("text/") || content_type == "application/json") {
    content_type += "; charset=utf-8";
  }
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // The response's own content type gets the bare MIME type; the Content-Type header replaced
  // below carries the charset.
  webkit_uri_scheme_response_set_content_type(response, asset.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
  // no-store makes every load come back to this handler instead of a cached copy.
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  if (data->content_security_policy) {
    soup_message_headers_replace(headers, "Content-Security-Policy", data->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

// The registered data is deleted by the context's destroy notifier, not by this function.
void register_scheme(WebKitWebContext* context, std::shared_ptr<const AssetProvider> assets,
                     std::optional<std::string> content_security_policy) {
  auto* data = new SchemeData{std::move(assets), std::move(content_security_policy)};
  webkit_web_context_register_uri_scheme(
      context, kScheme, serve, data, [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure, CORS-enabled origin of its own, so module scripts and their imports load from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace host::gtk
