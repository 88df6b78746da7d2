#include "certificates.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace host::gtk {

std::optional<std::string> allow_certificates(WebKitWebContext* context,
                                              const std::vector<CertificateAllowance>& allowances) {
  using Certificate = std::unique_ptr<GTlsCertificate, decltype(&g_object_unref)>;
  std::vector<Certificate> parsed;
  for (const auto& allowance : allowances) {
    if (allowance.host.empty()) return std::string("a certificate allowance names no host");
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_pem(allowance.certificate_pem.data(),
                                       static_cast<gssize>(allowance.certificate_pem.size()), &error);
    if (certificate == nullptr) {
      std::string text = "the certificate allowed for " + allowance.host + " does not parse: " +
                         (error != nullptr ? error->message : "unknown error");
      g_clear_error(&error);
      return text;
    }
    parsed.emplace_back(certificate, &g_object_unref);
  }
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    webkit_web_context_allow_tls_certificate_for_host(context, parsed[i].get(), allowances[i].host.c_str());
  }
  return std::nullopt;
}

}  // namespace host::gtk
