#!/usr/bin/env bash
# Sets up, builds the test build and runs every test: C++ (CTest), then the page in headless
# Chromium and the real program under Xvfb (Node's test runner). Exits non-zero on any failure;
# the output ends with the runners' own summaries.
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh || exit 1
# The test build has the demonstration's settings, as scripts/run.sh builds the program: the
# end-to-end tests serve its account service and check the certificate it accepts.
source scripts/demo-settings.sh
./scripts/build.sh -DBUILD_TESTING=ON -DORQUEL_AUTOMATION=ON -DORQUEL_TEST_BUILD=ON "${demo_build_args[@]}" || exit 1

# Every test has a time limit, so that one hang fails its test and costs no more than that limit
# of the CI's time: 300 s for each C++ case; for each Node test file, whose process the runner
# ends with SIGTERM at its limit (the end-to-end harness then ends every process the file
# started). --test-force-exit ends a file's process once its tests are done, even if something
# it started still holds the process open. (Node 20 applies --test-timeout to each file.)
status=0
(cd build && ctest --output-on-failure -j2 --timeout 300) || status=1

shopt -s nullglob
node_tests=(tests/web/*.test.mjs tests/e2e/*.test.mjs)
if ((${#node_tests[@]})); then
  node --test --test-concurrency=1 --test-force-exit --test-timeout=600000 "${node_tests[@]}" || status=1
fi
exit $status
