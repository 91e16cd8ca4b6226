#!/usr/bin/env bash
# Runs every test of the project: lint, the host's unit tests under AddressSanitizer and UBSan, the fuzz targets for a
# bounded time, the page's unit tests and the end-to-end tests of the real program under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/test"

"$root/scripts/install-deps.sh" --tests
# Configured first: it writes the build's facts (the service's address, the version) that the page is built with.
# Line tables are all the debug information a test run reads (sanitizer reports, backtraces); full debug information
# would cost a third of the build.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" -DKELVO_TESTS=ON -DKELVO_TEST_AUTOMATION=ON >/dev/null
"$root/scripts/build-page.sh"
"$root/scripts/make-demo-music.sh"
cmake --build "$build" -j2
# Two at a time, one a core; see tests/CMakeLists.txt for the order and the locks.
ctest --test-dir "$build" --output-on-failure -j2 "$@"
