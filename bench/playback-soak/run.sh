#!/usr/bin/env bash
# Playback soak: an hour of continuous playback at normal speed in the real host (the test build of kelvo-play,
# driven through WebKitWebDriver), over a queue of 200 local tracks.
#
#   bench/playback-soak/run.sh [--minutes N] [--binary PATH]        (default 60 minutes; --minutes 3 for a quick look)
#
# 200 MP3 files of 18 s each (200 x 18 s = one hour; sox and lame, a different two-tone chord each) are made in the
# private music folder of a temporary HOME, named as the import names its copies (id + "-" + file), and their
# records are written straight into the page's object database; the host is restarted so the page loads them. The
# page then opens "Вся музыка", sets repeat to the whole list, presses "▶ Слушать" and plays for --minutes while:
#   1. memory: the Pss (smaps_rollup) of every process of the host (the program, its web and network processes and
#      whatever else runs below it) is summed each minute; the sum at minute 5 against the last minute (a run shorter
#      than 10 minutes compares the first and the last minute).                                  target growth <= 5 %
#      Beside it, as info: each process's Pss, and the sum without mapped files (Pss_Anon + Pss_Shmem). Other WebKit
#      programs started or stopped on the machine meanwhile shift the libraries' share of Pss, not that figure; the
#      run says when their number changed.
#   2. leaks in the page: object URLs made minus those revoked, audio nodes made (every create… factory of the audio
#      contexts that returns a node, and node constructors), audio contexts, and media elements (new Audio(),
#      createElement of audio or video), counted in the page from the start of playback; between the same two
#      minutes none may grow by more than 2, however many tracks played.
#   3. playback really ran: the distinct tracks that became current in the footer (at least 90 % of what the time
#      allows at 18 s a track), the share of seconds the footer's play button said it was playing (>= 90 %), and the
#      media element's position advancing at 1 s per second while a track plays, from 2 s into it on (0.95-1.05);
#      as info, how long a track stays current and how far the position moved in all.
# The page is watched once a second (footer title, play button, media element position); every minute's sample is
# printed as it is taken. Under Xvfb there need be no sound device (no sound card, no PulseAudio): the web view's
# audio output then still runs on the clock, so playback keeps normal speed, which the third check shows. The run goes
# into a network of its own (loopback only) where one can be made, so the page's music service address reaches
# nothing.
# Prints a table with PASS/FAIL and exits 0 whatever the verdicts; it exits 1 only when it could not measure (the end
# of the session's log is shown then). KEEP=1 keeps the temporary folder (results.json with every minute's sample, the
# driver's and the session's logs).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/install-deps.sh" --bench
here=$root/bench/playback-soak

tracks=200
track_seconds=18
minutes=60
binary=$root/build/test/kelvo-play
while [[ $# -gt 0 ]]; do
    case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --binary) binary=$(realpath "$2"); shift 2 ;;
    *) echo "usage: $0 [--minutes N] [--binary PATH]" >&2; exit 2 ;;
    esac
done
if ! [[ $minutes =~ ^[0-9]+$ ]] || ((minutes < 2)); then
    echo "playback soak: --minutes takes a whole number of at least 2" >&2
    exit 2
fi

source "$root/bench/sandbox.sh"
bench_require "playback soak" host sox lame

if [[ ! -f $root/dist/index.html ]]; then
    echo "== building the page"
    (cd "$root/ui" && npm run build)
fi
if [[ ! -x $binary ]]; then
    echo "== building the test host (it embeds dist/ as it is now)"
    cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DKELVO_TESTS=ON -DKELVO_TEST_AUTOMATION=ON >/dev/null
    cmake --build "$root/build/test" -j2 --target kelvo-play
fi

if unshare --net true 2>/dev/null && [[ -x /usr/sbin/ip ]]; then
    bench_isolation=(unshare --net sh -c '/usr/sbin/ip link set lo up && exec "$@"' isolated)
else
    echo "== no network namespace can be made here (unshare --net): the page's service address stays the machine's"
fi

bench_sandbox playback-soak
music=$work/home/.local/share/com.tarvine.kelvoplay/music
mkdir -p "$music"

# Track i: "Прогон NNN.mp3", a chord of two sine tones (one per channel) that moves round the circle of fifths, with
# a short fade at both ends; the id is "local-" + 16 hexadecimal digits.
make_track() {
    local i=$1 seconds=$2 folder=$3
    local id file low high
    id=$(printf 'local-50a4%012x' "$i")
    file=$(printf 'Прогон %03d.mp3' "$((i + 1))")
    low=$(awk -v i="$i" 'BEGIN { printf "%.3f", 220 * 2 ^ (((i * 7) % 12) / 12) }')
    high=$(awk -v f="$low" 'BEGIN { printf "%.3f", f * 1.5 }')
    sox -D -R -V1 -n -r 44100 -c 2 -b 16 -t wav - synth "$seconds" sine "$low" sine "$high" \
        fade t 0.05 "$seconds" 0.5 vol 0.5 |
        lame --quiet -b 128 --cbr - "$folder/.$id.partial"
    mv "$folder/.$id.partial" "$folder/$id-$file"
}
export -f make_track
echo "== making $tracks tracks of $track_seconds s with sox and lame"
seq 0 $((tracks - 1)) | xargs -P "$(nproc)" -I{} bash -c 'make_track "$@"' make_track {} "$track_seconds" "$music"
made=$(find "$music" -name 'local-*.mp3' | wc -l)
if ((made != tracks)); then
    echo "playback soak: only $made of $tracks tracks were made" >&2
    exit 1
fi

run_bench "playback soak" node "$here/soak.mjs" --work "$work" --binary "$binary" --music "$music" \
    --minutes "$minutes" --track-seconds "$track_seconds"
exit 0
