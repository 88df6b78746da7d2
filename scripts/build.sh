#!/usr/bin/env bash
# Configures and builds (warnings are errors) into the folder named by BUILD_DIR (default build/),
# as BUILD_TYPE (default RelWithDebInfo), the targets of BUILD_TARGETS (default all). Extra
# arguments go to CMake's configure step, e.g. -DORQUEL_AUTOMATION=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DORQUEL_WERROR=ON "$@" >/dev/null
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
