#!/usr/bin/env bash
# Runs every test of the project: lint, the host's unit tests under AddressSanitizer and UBSan, the fuzz targets for a
# bounded time, the page's unit tests and the end-to-end tests of the real program under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/test"

"$root/scripts/install-deps.sh" --tests
"$root/scripts/build-page.sh"
"$root/scripts/make-demo-music.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DKELVO_TESTS=ON -DKELVO_TEST_AUTOMATION=ON >/dev/null
cmake --build "$build" -j2
ctest --test-dir "$build" --output-on-failure "$@"
