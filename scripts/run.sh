#!/usr/bin/env bash
# Sets up, builds (optimised, without debug information or test hooks) and starts Orquel with two
# demonstrations beside it: the test engine as its sidecar, which streams short replies, and the
# account service of tests/account on loopback, with the account that README.md names. The service
# stops when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
source scripts/demo-settings.sh
BUILD_DIR=build-demo BUILD_TYPE=Release BUILD_TARGETS="orquel test_engine" ./scripts/build.sh \
  -DORQUEL_AUTOMATION=OFF -DORQUEL_TEST_BUILD=OFF "${demo_build_args[@]}"
cp build-demo/tests/engine/sidecar_bridge build-demo/shell/sidecar_bridge
exec node tests/account/with-service.mjs --url "$demo_account_url" -- build-demo/shell/orquel
