# Sourced by the benchmarks that drive the page in a browser or the host: a temporary folder that is the programs'
# HOME, XDG folders and TMPDIR (removed at the end; KEEP=1 keeps it), and the run of the benchmark in it under Xvfb
# with a session bus of its own, the programs' chatter kept in session.log.
#   source bench/sandbox.sh                      # with $root set to the repository
#   bench_require <label> <mode> [tool…]         # exits 2 when a program the mode drives or a tool is missing
#   bench_sandbox <name>                         # sets $work
#   run_bench <label> [command…]                 # exits 1 with the end of the logs when the command fails
# An array `bench_isolation` set before run_bench goes in front of it (e.g. a network namespace of its own).

# The programs a run of `mode` (chromium, host or all) drives, besides the given tools, and the page's npm packages.
bench_require() {
    local label=$1 mode=$2
    shift 2
    local tools=("$@" node xvfb-run dbus-run-session) missing=() tool
    [[ $mode != host ]] && tools+=(/usr/bin/chromium)
    [[ $mode != chromium ]] && tools+=(/usr/bin/WebKitWebDriver)
    for tool in "${tools[@]}"; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    if ((${#missing[@]})); then
        echo "$label: missing ${missing[*]} (scripts/install-deps.sh --bench installs them)" >&2
        exit 2
    fi
    if [[ ! -d $root/ui/node_modules/playwright-core ]]; then
        echo "$label: ui/node_modules is not installed (cd ui && npm ci)" >&2
        exit 2
    fi
}

# Nothing goes in front by default.
bench_isolation=()

bench_sandbox() {
    work=$(mktemp -d "/tmp/kelvo-$1-bench.XXXXXX")
    trap bench_cleanup EXIT
    trap 'exit 130' INT TERM HUP
    mkdir -p "$work/home/.local/share" "$work/home/.cache" "$work/home/.config" "$work/runtime"
    chmod 700 "$work/runtime"
}

bench_cleanup() {
    if [[ -n ${KEEP:-} ]]; then
        echo "kept: $work"
        return
    fi
    # A web process of the last program may still be writing its cache for a moment.
    for _ in 1 2 3 4 5; do
        rm -rf "$work" 2>/dev/null && break
        sleep 0.2
    done
}

run_bench() {
    local label=$1
    shift
    echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
    # The session bus and the programs chatter on stderr; that goes to a file, the benchmark's own lines to stdout.
    local status=0
    "${bench_isolation[@]}" env -i \
        PATH="/usr/local/bin:/usr/bin:/bin" \
        LANG=C.UTF-8 \
        HOME="$work/home" \
        XDG_DATA_HOME="$work/home/.local/share" \
        XDG_CACHE_HOME="$work/home/.cache" \
        XDG_CONFIG_HOME="$work/home/.config" \
        XDG_RUNTIME_DIR="$work/runtime" \
        TMPDIR="$work" \
        NO_AT_BRIDGE=1 \
        xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
        dbus-run-session -- \
        "$@" 2>"$work/session.log" || status=$?
    if ((status != 0)); then
        echo "$label: could not measure everything; the end of the session's log:" >&2
        tail -n 20 "$work/session.log" >&2
        [[ -s $work/webdriver.log ]] && { echo "---- webdriver.log" >&2; tail -n 20 "$work/webdriver.log" >&2; }
        exit 1
    fi
}
