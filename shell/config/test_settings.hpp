// Settings only a test build takes from its environment. The end-to-end tests point the updater
// at a loopback feed with ORQUEL_TEST_UPDATE_ENDPOINT, ORQUEL_TEST_UPDATE_PUBKEY (Base64 of a
// minisign public-key file) and ORQUEL_TEST_CA_FILE (the feed's certificate authority, PEM).
#pragma once

#include "host/plugins.hpp"

// What the test build puts in place of the updater's configuration; a release reads no
// environment here and answers no override.
host::plugins::UpdaterOverrides updater_overrides();
