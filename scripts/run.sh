#!/usr/bin/env bash
# Sets up, builds (a release build, without test hooks) and starts Orquel with the test engine
# beside it as its sidecar: a demonstration engine that streams short replies.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD_DIR=build-release ./scripts/build.sh -DORQUEL_AUTOMATION=OFF -DORQUEL_TEST_BUILD=OFF
cp build-release/tests/engine/sidecar_bridge build-release/shell/sidecar_bridge
exec build-release/shell/orquel
