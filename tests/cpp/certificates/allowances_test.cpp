// Certificate allowances the web context cannot take stop the start-up with a reason instead of
// being skipped, and none of the list is applied then.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtk/certificates.hpp"

namespace {

const std::string kCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBfjCCASWgAwIBAgIUISKoaDEAhZe11fO6X+9aaR+T79QwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNjExMjMyM1oYDzIxMjYxMTIy
MTEyMzIzWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAARAND1XSSAU/Tb8FaXZMtUuksjpHmheB/nqPc8rR5oBkPN44aolLiCy
mJP7OjfFDt92JKcKa9BjrjkLHCv5/E1Uo1MwUTAdBgNVHQ4EFgQU58PYt5wFn1m9
L8djlTsPCtSmPVQwHwYDVR0jBBgwFoAU58PYt5wFn1m9L8djlTsPCtSmPVQwDwYD
VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNHADBEAiB58ICsNaxZhpWKpHtKZPZL
M+iSB5RuBW4Q93gpjcPpdQIgYGxXzegzgsx47EMP84uWLBTu5USTHQi+AXV1VCeS
SKg=
-----END CERTIFICATE-----
)";

TEST(CertificateAllowances, OneThatCannotBeTakenIsReportedAndNothingIsApplied) {
  struct Case {
    const char* what;
    host::CertificateAllowance allowance;
    const char* says;
  };
  const std::string cut_short = kCertificate.substr(0, kCertificate.size() / 2) + "-----END CERTIFICATE-----\n";
  const std::vector<Case> cases = {
      {"no host", {"", kCertificate}, "a certificate allowance names no host"},
      {"no certificate", {"127.0.0.1", "not a certificate"}, "the certificate allowed for 127.0.0.1 does not parse: "},
      {"a cut certificate", {"127.0.0.2", cut_short}, "the certificate allowed for 127.0.0.2 does not parse: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A good allowance first: had it been applied before the bad one was found, the absent
    // context would have been used.
    const std::vector<host::CertificateAllowance> list = {{"127.0.0.1", kCertificate}, c.allowance};
    const auto error = host::gtk::allow_certificates(nullptr, list);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind(c.says, 0), 0u) << *error;
  }
  EXPECT_FALSE(host::gtk::allow_certificates(nullptr, {}).has_value());
}

}  // namespace
