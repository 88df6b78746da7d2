#!/usr/bin/env bash
# Configures and builds everything (warnings are errors) into the folder named by BUILD_DIR
# (default build/). Extra arguments go to CMake's configure step, e.g. -DORQUEL_AUTOMATION=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORQUEL_WERROR=ON "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
