#!/usr/bin/env bash
# Runs KELVO PLAY: installs what is missing, builds what is out of date, starts the music service with the demo
# house collection published in it (unless one already answers at the build's service address, 127.0.0.1:8787 unless
# configured otherwise with -DKELVO_SERVICE_URL), then opens the window.
# The service's data stays in $XDG_DATA_HOME/kelvo-service between runs; set KELVO_OWNER_PASSWORD on the first run
# to sign in as the house owner later (or use `kelvo-service admin set-password`).
#   scripts/run.sh            the player
#   scripts/run.sh --admin    the administrator application, where the owner signs in and opens owner mode for the
#                             player on this user account (the two may run side by side)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=kelvo-play
case ${1:-} in
'') ;;
--admin) program=kelvo-play-admin ;;
*)
    echo "usage: $0 [--admin]" >&2
    exit 2
    ;;
esac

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
# Configured first: it writes the build's facts (the service's address, the version) that the page is built with.
quietly cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release
quietly "$root/scripts/build-page.sh"
quietly "$root/scripts/make-demo-music.sh"
quietly cmake --build "$root/build/release" -j2

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "KELVO PLAY needs a graphical desktop: no display was found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
    echo "Run this command from a terminal inside your desktop session, or under Xvfb: xvfb-run -a $0" >&2
    exit 1
fi
service=$root/build/release/service/kelvo-service
service_url=$(sed -n 's/^KELVO_SERVICE_URL:STRING=//p' "$root/build/release/CMakeCache.txt")
service_url=${service_url%/}
# Only a service on this machine is started here; a build that names another address uses that one as it is.
if [[ ! $service_url =~ ^http://127\.0\.0\.1:([0-9]+)$ ]]; then
    exec "$root/build/release/$program"
fi
service_port=${BASH_REMATCH[1]}
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$service_port") 2>/dev/null; }

# The house collection needs its owner account: made once, with the given password or a random one nobody keeps.
owner_password=${KELVO_OWNER_PASSWORD:-$(head -c 24 /dev/urandom | base64)}
"$service" admin create-owner --login tarvine --name Tarvine --password-stdin <<<"$owner_password" >/dev/null 2>&1 || true
quietly "$service" admin publish-house --manifest "$root/ui/public/music/manifest.json" --music "$root/music"

service_pid=
stop_service() {
    if [[ -n $service_pid ]]; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
}
trap stop_service EXIT
if ! answers; then
    "$service" serve --listen "127.0.0.1:$service_port" >"$root/build/service.log" 2>&1 &
    service_pid=$!
    for _ in $(seq 50); do
        answers && break
        kill -0 "$service_pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! answers; then
        cat "$root/build/service.log" >&2
        echo "The music service did not start (log above and in $root/build/service.log); the player runs without it." >&2
    fi
fi
"$root/build/release/$program"
