// The program's capability: which plugin commands the page in the window "main" may call, and the
// file-system scope it opens.
#pragma once

#include <memory>

#include "host/access.hpp"

// The capability as written, in the catalogue's identifiers and in order.
host::Capability main_capability();

// The capability resolved against the host's catalogue. Throws host::CapabilityError when an
// identifier names no entry of the catalogue.
host::ResolvedCapability resolved_capability();

// The authority that the application-context record carries.
std::shared_ptr<const host::AccessAuthority> build_access_authority();
