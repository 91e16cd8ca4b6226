#!/usr/bin/env bash
# Runs the end-to-end tests of the real program in a sandbox: a fresh temporary HOME with its XDG folders, an Xvfb
# display with openbox, a private D-Bus session. Everything is removed afterwards.
#   tests/e2e/run-host-tests.sh <path to kelvo-play> <path to kelvo_host_e2e_tests> [gtest options…]
# The screenshot e2e-window.png lands beside kelvo-play (or in $KELVO_E2E_ARTIFACTS).
set -euo pipefail

if [[ $# -lt 2 ]]; then
    echo "usage: $0 <path to kelvo-play> <path to kelvo_host_e2e_tests> [gtest options...]" >&2
    exit 2
fi
program=$(realpath "$1")
tests=$(realpath "$2")
shift 2

for tool in xvfb-run dbus-run-session openbox xdotool xprop playerctl /usr/bin/WebKitWebDriver; do
    if ! command -v "$tool" >/dev/null; then
        echo "$0: $tool is missing (Debian packages: xvfb dbus openbox xdotool x11-utils playerctl webkit2gtk-driver)" >&2
        exit 2
    fi
done

sandbox=$(mktemp -d -t kelvo-e2e.XXXXXXXX)
cleanup() {
    local status=$?
    if [[ $status -ne 0 && -s $sandbox/webdriver.log ]]; then
        echo "---- the last lines the driver and the program wrote ----" >&2
        tail -n 40 "$sandbox/webdriver.log" >&2
    fi
    # A web process of the last program may still be writing its cache for a moment.
    for _ in 1 2 3 4 5; do
        rm -rf "$sandbox" 2>/dev/null && break
        sleep 0.2
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
mkdir -p "$sandbox/data" "$sandbox/cache" "$sandbox/config"

# Runs inside the X session: starts openbox, waits until it manages the screen, runs the tests, stops openbox.
inside_display=$(
    cat <<'EOF'
set -u
openbox >"$HOME/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 100); do
    # openbox names itself on the root window once it manages the screen.
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
    sleep 0.05
done
"$@"
status=$?
echo "$status" >"$HOME/tests.status"
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $status
EOF
)

# A network of its own, where the loopback addresses belong to these tests alone: the program's music service
# address is then the tests' service, whatever else runs on this machine. Creating one needs the right to make
# namespaces; without it the tests that need it are skipped.
isolated=()
private_network=
if unshare --net true 2>/dev/null && [[ -x /usr/sbin/ip ]]; then
    isolated=(unshare --net sh -c '/usr/sbin/ip link set lo up && exec "$@"' isolated)
    private_network=1
fi

"${isolated[@]}" env -i \
    PATH="/usr/local/bin:/usr/bin:/bin" \
    LANG=C.UTF-8 \
    HOME="$sandbox" \
    XDG_DATA_HOME="$sandbox/data" \
    XDG_CACHE_HOME="$sandbox/cache" \
    XDG_CONFIG_HOME="$sandbox/config" \
    XDG_RUNTIME_DIR="$sandbox" \
    TMPDIR="$sandbox" \
    NO_AT_BRIDGE=1 \
    KELVO_E2E_SANDBOX="$sandbox" \
    KELVO_TEST_DIALOG_ANSWERS="$sandbox/dialog-answers" \
    KELVO_E2E_WINDOW_MANAGER=openbox \
    KELVO_E2E_SERVICE="${KELVO_E2E_SERVICE:-}" \
    ${private_network:+KELVO_E2E_PRIVATE_NETWORK=1} \
    KELVO_E2E_ARTIFACTS="${KELVO_E2E_ARTIFACTS:-$(dirname "$program")}" \
    xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
    dbus-run-session -- \
    bash -c "$inside_display" inside-display "$tests" --kelvo-play="$program" "$@" || true

# The tests' own status: xvfb-run may add a failure of its own while it tears the X server down.
if [[ ! -s $sandbox/tests.status ]]; then
    echo "$0: the X or D-Bus session ended before the tests finished" >&2
    exit 1
fi
exit "$(cat "$sandbox/tests.status")"
