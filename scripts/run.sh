#!/usr/bin/env bash
# Sets up, builds and starts Orquel with the test engine beside it as its sidecar.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
exec build/shell/orquel "$@"
