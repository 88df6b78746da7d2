#!/usr/bin/env bash
# Sets up, builds (optimised, without debug information or test hooks) and starts Orquel with two
# demonstrations beside it: the demonstration engine of demo/engine as its sidecar, whose replies
# show every kind of notification (README.md says what to type), and the account service of
# tests/account on loopback, with the account that README.md names. The service stops when the
# program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
source scripts/demo-settings.sh
# The demonstration engine is built with the tests, so they stay on here.
BUILD_DIR=build-demo BUILD_TYPE=Release BUILD_TARGETS="orquel demo_engine" ./scripts/build.sh \
  -DBUILD_TESTING=ON -DORQUEL_AUTOMATION=OFF -DORQUEL_TEST_BUILD=OFF "${demo_build_args[@]}"
# Beside the program under the sidecar's name, where the program looks for its sidecar.
cp build-demo/demo/engine/demo_engine build-demo/shell/sidecar_bridge
exec node tests/account/with-service.mjs --url "$demo_account_url" -- build-demo/shell/orquel
