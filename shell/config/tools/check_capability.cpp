// Build step: resolves the program's capability against the host's embedded catalogue, so that an
// identifier naming no entry fails the build instead of the start-up.
#include <cstdio>

#include "capability.hpp"

int main() {
  try {
    host::ResolvedCapability resolved = resolved_capability();
    if (resolved.allowed.empty()) {
      std::fprintf(stderr, "check_capability: the capability grants no command\n");
      return 1;
    }
  } catch (const host::CapabilityError& e) {
    std::fprintf(stderr, "check_capability: %s\n", e.what());
    return 1;
  }
  return 0;
}
