#!/usr/bin/env bash
# Sets up, builds the test build and runs every test: C++ (CTest), then the page in headless
# Chromium and the real program under Xvfb (Node's test runner). Exits non-zero on any failure;
# the output ends with the runners' own summaries.
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh || exit 1
# The test build's account service is the loopback one the end-to-end sign-in test serves.
./scripts/build.sh -DORQUEL_AUTOMATION=ON -DORQUEL_TEST_BUILD=ON \
  -DORQUEL_API_BASE_URL=https://127.0.0.1:47810 || exit 1

status=0
(cd build && ctest --output-on-failure -j2) || status=1

shopt -s nullglob
node_tests=(tests/web/*.test.mjs tests/e2e/*.test.mjs)
if ((${#node_tests[@]})); then
  node --test --test-concurrency=1 "${node_tests[@]}" || status=1
fi
exit $status
