#!/usr/bin/env bash
# Service-tracks benchmark: the page's cloud track build, its verification of a downloaded file and its main thread
# during that download, in Debian's Chromium showing the built page and in the real host (WebKitGTK, the test build
# driven through WebKitWebDriver), both against a stand-in music service in node.
#
#   bench/cloud/run.sh [chromium|host|all] [--binary PATH] [--sizes N,N] [--rounds N] [--file-mib N]
#                      [--monitor window|channel|timeout] [--headless]
#
#   1. the cloud track build (the page's span kelvo-cloud-build:<N>) with 1,000 and 10,000 catalogue entries
#      (--sizes), nothing cached and every entry cached (a small Blob under each entry's SHA-256, written straight
#      into the page's offline cache in one transaction); the first build of a start that produced all N records,
#      median of --rounds (default 3) starts of the program.   target at the largest size: <= 300 ms / <= 1,000 ms
#   2. the house prefetch of one 64 MiB file of random bytes (--file-mib): its verification (kelvo-audio-verify,
#      from the gathered bytes to their SHA-256, in the page's worker) as throughput, best of --rounds, against `openssl dgst -sha256` of the
#      same file, best of 5; the whole download (kelvo-audio-download) as info.          target >= 0.5 x openssl
#   3. the longest gap between consecutive ticks of a task chain on the page's main thread (a window message
#      ping-pong; --monitor picks another) that overlaps that download, in --rounds starts of their own, the
#      catalogue held back until the watch runs and the page is quiet; median.                   target <= 16 ms
# Beside them, as info: the bench's own reads of the cache, the platform's SHA-256 on the page's thread, the page's
# worker handed the same bytes by the bench (with the main thread's longest gap meanwhile), node's own GET of the file.
# The page's service address is the build's (ui/src/generated/buildInfo.ts). The host has it compiled in, so the run
# goes into a network of its own (unshare --net, loopback only) where the stand-in listens on that address itself;
# where no such network can be made, the host is left out. Chromium runs headed (or --headless) under the same
# Xvfb, with a window of the host's size, on a fresh profile, its requests to the service address sent to the
# stand-in; the host runs with HOME and XDG_* in a temporary folder, so its web storage is private. About 4 minutes.
# Prints a table with PASS/FAIL per program and target and exits 0 whatever the verdicts; it exits 1 only when it
# could not measure (the end of the session's log is shown then). KEEP=1 keeps the temporary folder (results.json with
# every sample, the driver's and the session's logs).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/install-deps.sh" --bench
here=$root/bench/cloud

mode=all
if [[ $# -gt 0 && $1 != --* ]]; then
    mode=$1
    shift
fi
case $mode in
chromium | host | all) ;;
*)
    echo "usage: $0 [chromium|host|all] [--binary PATH] [--sizes N,N] [--rounds N] [--file-mib N]" \
        "[--monitor window|channel|timeout] [--headless]" >&2
    exit 2
    ;;
esac
binary=$root/build/test/kelvo-play
extra=()
while [[ $# -gt 0 ]]; do
    case $1 in
    --binary) binary=$(realpath "$2"); shift 2 ;;
    --sizes | --rounds | --file-mib | --monitor) extra+=("$1" "$2"); shift 2 ;;
    --headless) extra+=("$1"); shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

source "$root/bench/sandbox.sh"
bench_require "cloud bench" "$mode" openssl

# A network of its own, where 127.0.0.1 belongs to this run alone: the host's compiled-in service address is then
# the stand-in's, whatever else runs on this machine.
isolated=()
if [[ $mode != chromium ]]; then
    if unshare --net true 2>/dev/null && [[ -x /usr/sbin/ip ]]; then
        isolated=(unshare --net sh -c '/usr/sbin/ip link set lo up && exec "$@"' isolated)
        extra+=(--private-network)
    elif [[ $mode == host ]]; then
        echo "cloud bench: no network namespace can be made here (unshare --net), so the host cannot be measured" >&2
        exit 1
    else
        echo "cloud bench: no network namespace can be made here (unshare --net): the host is left out" >&2
    fi
fi

echo "== the page (scripts/build-page.sh builds it when it is out of date)"
"$root/scripts/build-page.sh"
if [[ $mode != chromium && ! -x $binary ]]; then
    echo "== building the test host (it embeds dist/ as it is now)"
    cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DKELVO_TESTS=ON -DKELVO_TEST_AUTOMATION=ON >/dev/null
    cmake --build "$root/build/test" -j2 --target kelvo-play
fi
if [[ $mode != chromium && -x $binary && $root/dist/index.html -nt $binary ]]; then
    echo "note: dist/ is newer than $binary; the host shows the page it was built with" \
        "(cmake --build build/test -j2 --target kelvo-play)"
fi

bench_sandbox cloud
bench_isolation=("${isolated[@]}")
run_bench "cloud bench" node "$here/bench.mjs" --mode "$mode" --work "$work" --root "$root" --binary "$binary" "${extra[@]}"
exit 0
