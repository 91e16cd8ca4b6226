#!/usr/bin/env bash
# Runs KELVO PLAY: installs what is missing, builds what is out of date, then opens the window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Build steps speak only when they fail.
log="$root/build/run.log"
mkdir -p "$root/build"
quietly() {
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "KELVO PLAY could not be built: '$*' failed (log above and in $log)." >&2
        exit 1
    fi
}
"$root/scripts/install-deps.sh"
quietly "$root/scripts/build-page.sh"
quietly "$root/scripts/make-demo-music.sh"
quietly cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release
quietly cmake --build "$root/build/release" -j2

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "KELVO PLAY needs a graphical desktop: no display was found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
    echo "Run this command from a terminal inside your desktop session, or under Xvfb: xvfb-run -a $0" >&2
    exit 1
fi
exec "$root/build/release/kelvo-play"
