// Per-host certificate allowances of the configuration, handed to the web context.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/context.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace host::gtk {

// Lets the context's pages accept each allowance's certificate from its host. Applies nothing and
// answers the error text when an allowance has no host or its certificate does not parse.
std::optional<std::string> allow_certificates(WebKitWebContext* context,
                                              const std::vector<CertificateAllowance>& allowances);

}  // namespace host::gtk
