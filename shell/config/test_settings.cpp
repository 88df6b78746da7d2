/*
 * Reads the updater's test overrides from the environment, but only when ORQUEL_TEST_BUILD is
 * defined. Otherwise every override keeps its default.
 */
#include "test_settings.hpp"

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// A release compiles no call to this. An empty variable counts as unset.
[[maybe_unused]] std::optional<std::string> setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return value;
}

}  // namespace

host::plugins::UpdaterOverrides updater_overrides() {
  host::plugins::UpdaterOverrides overrides;
#ifdef ORQUEL_TEST_BUILD
  overrides.endpoint = setting("ORQUEL_TEST_UPDATE_ENDPOINT");
  overrides.pubkey = setting("ORQUEL_TEST_UPDATE_PUBKEY");
  overrides.ca_file = setting("ORQUEL_TEST_CA_FILE");
#endif
  return overrides;
}
