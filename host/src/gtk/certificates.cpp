/*
 * Parses every allowance's PEM certificate before handing any to the context, so an entry without
 * a host or with a bad certificate leaves the context unchanged and returns its error text.
 */
#include "certificates.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>


namespace host::gtk {

std::optional<std::string> allow_certificates(WebKitWebContext* context,
                                              const std::vector<CertificateAllowance>& allowances) {
  // The array unrefs each parsed certificate when it goes out of scope, on the early error returns
  // as well.
  g_autoptr(GPtrArray) parsed = g_ptr_array_new_with_free_func(g_object_unref);
  for (const auto& allowance : allowances) {
    if (allowance.host.empty()) return std::string("a certificate allowance names no host");
    g_autoptr(GError) error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_pem(allowance.certificate_pem.data(),
                                       static_cast<gssize>(allowance.certificate_pem.size()), &error);
    if (certificate == nullptr) {
      return "the certificate allowed for " + allowance.host + " does not parse: " +
             (error != nullptr ? error->message : "unknown error");
    }
    g_ptr_array_add(parsed, certificate);
  }
  // Index i of `parsed` matches `allowances[i]`, because each allowance either adds exactly one
  // certificate or returns first.
  for (guint i = 0; i < parsed->len; ++i) {
    webkit_web_context_allow_tls_certificate_for_host(context, G_TLS_CERTIFICATE(g_ptr_array_index(parsed, i)),
                                                      allowances[i].host.c_str());
  }
  return std::nullopt;
}

}  // namespace host::gtk
