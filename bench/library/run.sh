#!/usr/bin/env bash
# Large-library benchmark: the main screen with 100,000 and 1,000,000 local tracks, in Debian's Chromium showing the
# built page and in the real host (WebKitGTK, the test build driven through WebKitWebDriver).
#
#   bench/library/run.sh [chromium|host|all] [--binary PATH] [--tracks N[,N...]] [--rounds N] [--headless] [--profile]
#
# Both programs get the same generated records (ids "local-" + 16 hex digits, Cyrillic and Latin titles, a few
# hundred album folders), written straight into the page's object database as the page packs them, then, for 1,000
# tracks and for each size of --tracks (default 100000,1000000):
#   1. the library's rows after a restart: the records are seeded, the program restarted so the page loads them,
#      ranks the titles and stores the ranks, then restarted --rounds times (default 5); each time, navigation start
#      -> the first frame that paints library rows, a probe clicking "Вся музыка" as soon as the button exists (rows
#      the page kept from its last run count: they are what the user sees; the frame that paints the stored records
#      is shown beside, as information); and DOMContentLoaded.
#                                                                host targets: <= 300 ms (<= 2 s at 1,000,000), DCL <= 120 ms
#   2. search keystroke -> painted frame: 4 words typed a letter at a time, each then cleared (22 keystrokes);
#      median, and the page's own work without the wait for the frame.
#                                                 <= 33 ms painted and <= 16 ms work (<= 50 ms painted at 1,000,000)
#   3. sort change to title, artist, rating -> painted frame, 3 rounds; median per key.        <= 100 ms at 100,000
#   4. the longest time the page's thread was held at once, from the first load to the last sort (the benchmark's
#      own reads of the stored value left out).                                                           <= 1 s
#   5. memory, 10 s after the last sort: the web process's Pss in both programs, its growth from 1,000 tracks (<= 60 MiB
#      at 100,000, <= 400 MiB at 1,000,000), and Chromium's JS heap after a forced GC (CDP).
#   6. .track rows in the DOM with 1,000 and with each size: equal when the list draws only what is in view.
# "Painted" is the end of the next frame's rendering step on the page's main thread (a requestAnimationFrame callback,
# then a task posted from it). Chromium runs headed (or --headless) under the same Xvfb as the host, with a window of
# the host's size (900x620), on a fresh profile; the host runs with HOME and XDG_* in a temporary folder, so its web
# storage is private. The page is dist/ as it is now for Chromium and the page built into build/test/kelvo-play for
# the host; the script says so when they differ. --profile adds one more Chromium restart under V8's sampling profiler
# and lists the functions with the most self time in that first render (the .cpuprofile stays with KEEP=1).
# Prints one table per size with PASS/FAIL per target and exits 0 whatever the verdicts; it exits 1 only when it
# could not measure (the end of the session's log is shown then). KEEP=1 keeps the temporary folder (results.json with
# every sample, the driver's and the session's logs).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/install-deps.sh" --bench
here=$root/bench/library

mode=all
if [[ $# -gt 0 && $1 != --* ]]; then
    mode=$1
    shift
fi
case $mode in
chromium | host | all) ;;
*)
    echo "usage: $0 [chromium|host|all] [--binary PATH] [--tracks N[,N...]] [--rounds N] [--headless] [--profile]" >&2
    exit 2
    ;;
esac
binary=$root/build/test/kelvo-play
extra=()
while [[ $# -gt 0 ]]; do
    case $1 in
    --binary) binary=$(realpath "$2"); shift 2 ;;
    --tracks | --rounds) extra+=("$1" "$2"); shift 2 ;;
    --headless | --profile) extra+=("$1"); shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

source "$root/bench/sandbox.sh"
bench_require "library bench" "$mode"

if [[ ! -f $root/dist/index.html ]]; then
    echo "== building the page"
    (cd "$root/ui" && npm run build)
fi
if [[ $mode != chromium && ! -x $binary ]]; then
    echo "== building the test host (it embeds dist/ as it is now)"
    cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DKELVO_TESTS=ON -DKELVO_TEST_AUTOMATION=ON >/dev/null
    cmake --build "$root/build/test" -j2 --target kelvo-play
fi

bench_sandbox library
run_bench "library bench" node "$here/bench.mjs" --mode "$mode" --work "$work" --root "$root" --binary "$binary" "${extra[@]}"
exit 0
