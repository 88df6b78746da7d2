#!/usr/bin/env bash
# Configures and builds everything into build/ (warnings are errors). Extra arguments go to CMake's
# configure step, e.g. -DORQUEL_AUTOMATION=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORQUEL_WERROR=ON "$@" >/dev/null
cmake --build build -j"$(nproc)"
