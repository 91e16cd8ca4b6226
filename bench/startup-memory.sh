#!/usr/bin/env bash
# Start-up time and memory of the player next to Debian's Chromium showing the same page in an app window.
#
#   bench/startup-memory.sh
#
# Both programs run one after the other under one Xvfb and one session bus, with HOME and XDG_* in a temporary
# folder. bench/first-paint.c (compiled into build/bench/) starts a program, finds its window by title and polls
# pixels of it until the page's background gradient shows; hyperfine times that helper, warm and after dropping the
# page cache. Memory is the proportional set size of the program and every process it started, 3 s after the first frame.
# The script reports PASS or FAIL against the targets and exits 0 either way; it fails only when it cannot measure.
#
# Knobs (environment): WARM_ROUNDS (3) x WARM_RUNS (4) warm runs per program, COLD_RUNS (5), MEMORY_RUNS (3),
# MEMORY_DELAY_MS (3000), HOST_ENV (variables for the host only), KEEP=1 keeps the temporary folder (screenshots of
# the first and the measured frame as PPM, hyperfine JSON, logs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

start_target=0.7
memory_target=0.55
title="KELVO PLAY — Tarvine"

if [[ -z ${KELVO_BENCH_WORK:-} ]]; then
    cd "$root"
    scripts/install-deps.sh --bench
    missing=()
    for tool in hyperfine xvfb-run dbus-run-session /usr/bin/chromium cc python3 curl cmake ninja; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    [[ -f /usr/include/X11/Xlib.h ]] || missing+=("libx11-dev")
    if ((${#missing[@]})); then
        echo "startup-memory: missing ${missing[*]} (Debian packages: hyperfine xvfb dbus chromium gcc curl libx11-dev)" >&2
        exit 2
    fi

    if [[ ! -x build/release/kelvo-play ]]; then
        echo "== building the release host"
        scripts/build-page.sh
        cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
        cmake --build build/release -j2
    fi
    [[ -f dist/index.html ]] || scripts/build-page.sh
    # The host carries the page it was built with; Chromium is served dist/ as it is now.
    if [[ -n $(find dist -type f -newer build/release/kelvo-play -print -quit) ]]; then
        echo "note: dist/ is newer than build/release/kelvo-play; the two programs may show different builds of the page" \
            "(rebuild with: cmake --build build/release -j2)"
    fi

    mkdir -p build/bench
    helper=build/bench/first-paint
    if [[ ! -x $helper || bench/first-paint.c -nt $helper ]]; then
        cc -std=c11 -O2 -Wall -Wextra -o "$helper" bench/first-paint.c -lX11
    fi

    work=$(mktemp -d /tmp/kelvo-bench.XXXXXX)
    if [[ -z ${KEEP:-} ]]; then
        trap 'rm -rf "$work"' EXIT
    fi
    # The session bus and the desktop services it starts chatter on stdout and stderr; that goes to a file, and the
    # script inside takes its own stdout and stderr back from fds 4 and 3.
    if ! KELVO_BENCH_WORK=$work KELVO_BENCH_HELPER=$root/$helper \
        xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$root/bench/startup-memory.sh" \
        3>&2 4>&1 >"$work/session.log" 2>&1; then
        echo "startup-memory: failed; the end of the session's log:" >&2
        tail -n 15 "$work/session.log" >&2
        exit 1
    fi
    [[ -n ${KEEP:-} ]] && echo "kept: $work"
    exit 0
fi

# ---- inside Xvfb and the session bus ------------------------------------------------------------------------------
exec 1>&4 2>&3 3>&- 4>&-
work=$KELVO_BENCH_WORK
helper=$KELVO_BENCH_HELPER
warm_rounds=${WARM_ROUNDS:-3}
warm_runs=${WARM_RUNS:-4}
cold_runs=${COLD_RUNS:-5}
memory_runs=${MEMORY_RUNS:-3}
memory_delay_ms=${MEMORY_DELAY_MS:-3000}
python=/usr/bin/python3
[[ -x $python ]] || python=$(command -v python3)

# The page's static server, started before HOME moves (it is the reference program's web server, not measured).
"$python" - "$root/dist" "$work/port" <<'EOF' >"$work/server.log" 2>&1 &
import functools, http.server, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os; os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
EOF
server_pid=$!
stop_server() {
    kill "$server_pid" 2>/dev/null || return 0
    wait "$server_pid" 2>/dev/null || true
}
trap stop_server EXIT
for _ in $(seq 100); do [[ -f $work/port ]] && break; sleep 0.05; done
port=$(cat "$work/port")
for path in / music/manifest.json; do
    if ! curl -fsS -o /dev/null "http://127.0.0.1:$port/$path"; then
        echo "startup-memory: the static server does not answer /$path" >&2
        exit 2
    fi
done

export HOME=$work/home NO_AT_BRIDGE=1
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# HOST_ENV (e.g. "WEBKIT_DISABLE_COMPOSITING_MODE=1") tries the host under other settings without rebuilding it.
host=("$root/build/release/kelvo-play")
if [[ -n ${HOST_ENV:-} ]]; then
    read -r -a host_env <<<"$HOST_ENV"
    host=(env "${host_env[@]}" "${host[@]}")
    echo "== host started with: ${host_env[*]}"
fi
# --test-type keeps the --no-sandbox warning bar away, and a profile with translation off never offers to translate
# the Russian page: the bar pushes the page down and the offer covers a corner of it.
chromium=(/usr/bin/chromium "--app=http://127.0.0.1:$port/" "--user-data-dir=$work/chromium-profile" --no-first-run
    --disable-gpu --disable-background-networking --disable-component-update --disable-sync --no-sandbox --test-type
    "--window-size=900,620")
mkdir -p "$work/chromium-profile/Default"
echo '{"translate": {"enabled": false}}' >"$work/chromium-profile/Default/Preferences"
state=$work/state

echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); WebKitGTK $(pkg-config --modversion \
    webkit2gtk-4.1 2>/dev/null || echo '?'); $(/usr/bin/chromium --version 2>/dev/null | head -1)"
load_note() { # before the first run; later the load average counts this benchmark's own runs
    local load
    load=$(cut -d' ' -f1 /proc/loadavg)
    if awk -v load="$load" -v cores="$(nproc)" 'BEGIN { exit !(load > cores * 0.5) }'; then
        echo "   (load average $load on $(nproc) cores: something else is busy, expect noisy times)"
    fi
}
load_note
echo "== page served to Chromium from $root/dist on http://127.0.0.1:$port/; both windows are 900x620 and titled \"$title\""

# ---- start to first paint -------------------------------------------------------------------------------------------
time_command() { # name -> the command hyperfine runs for that program (no shell: hyperfine splits at spaces)
    local log=$work/$1-$2.paint
    if [[ $1 == host ]]; then
        echo "$helper time $state $log -- ${host[*]}"
    else
        echo "$helper time $state $log -- ${chromium[*]}"
    fi
}

can_drop_caches=0
if sync && echo 3 2>/dev/null >/proc/sys/vm/drop_caches; then
    can_drop_caches=1
fi

# Warm: rounds alternate the two programs so a busy neighbour on the machine weighs on both alike.
echo "== warm start: $warm_rounds rounds x $warm_runs runs per program (1 warm-up run each round)"
for round in $(seq "$warm_rounds"); do
    hyperfine -N --style basic --warmup 1 --runs "$warm_runs" --prepare "$helper settle $state" \
        --export-json "$work/warm-$round.json" \
        -n host "$(time_command host warm)" -n chromium "$(time_command chromium warm)" \
        >"$work/warm-$round.txt" 2>&1 || {
        cat "$work/warm-$round.txt" >&2
        echo "startup-memory: a warm run failed" >&2
        exit 1
    }
    "$helper" settle "$state"
done

if ((can_drop_caches)); then
    echo "== cold start: $cold_runs runs per program, page cache dropped before each"
    hyperfine -N --style basic --runs "$cold_runs" \
        --prepare "sh -c '$helper settle $state; sync; echo 3 > /proc/sys/vm/drop_caches'" \
        --export-json "$work/cold.json" \
        -n host "$(time_command host cold)" -n chromium "$(time_command chromium cold)" \
        >"$work/cold.txt" 2>&1 || {
        cat "$work/cold.txt" >&2
        echo "startup-memory: a cold run failed" >&2
        exit 1
    }
    "$helper" settle "$state"
else
    echo "== cold start: skipped — writing /proc/sys/vm/drop_caches is refused here (needs root outside a sandbox)"
fi

# ---- memory -------------------------------------------------------------------------------------------------------
echo "== memory: Pss of each program's whole process tree ${memory_delay_ms} ms after its first frame, $memory_runs runs"
measure_memory() { # name run helper-options... -- program...
    local name=$1 run=$2
    shift 2
    if ! "$helper" memory "$state" "$memory_delay_ms" --screenshots "$work/$name-$run" "$@" \
        >"$work/$name-$run.memory" 2>>"$work/$name.log"; then
        tail -n 5 "$work/$name.log" >&2
        echo "startup-memory: the $name memory run failed" >&2
        exit 1
    fi
    "$helper" settle "$state"
}
for run in $(seq "$memory_runs"); do
    measure_memory host "$run" -- "${host[@]}"
    # Chromium's crash handlers fork twice and leave the tree; they are found by their database folder.
    measure_memory chromium "$run" --adopt "$XDG_CONFIG_HOME/chromium/Crash Reports" -- "${chromium[@]}"
done

# ---- report -------------------------------------------------------------------------------------------------------
"$python" - "$work" "$warm_runs" "$can_drop_caches" "$start_target" "$memory_target" "$memory_runs" \
    "$memory_delay_ms" <<'EOF'
import glob, json, os, statistics, sys

work, warm_runs, cold, start_target, memory_target, memory_runs, delay_ms = sys.argv[1:]
warm_runs, cold, memory_runs, delay_ms = int(warm_runs), int(cold), int(memory_runs), int(delay_ms)
start_target, memory_target = float(start_target), float(memory_target)

def times(files):
    out = {}
    for path in files:
        for result in json.load(open(path))["results"]:
            out.setdefault(result["command"], []).extend(result["times"])
    return out

def paint_log(name, warm_up):
    """The helper's own (start-to-paint, start-to-window) times, without the warm-up run that leads each round."""
    path = os.path.join(work, name + ".paint")
    rows = [tuple(float(v) for v in line.split()) for line in open(path)] if os.path.exists(path) else []
    return [row for i, row in enumerate(rows) if not warm_up or i % (warm_runs + 1) != 0]

def verdict(ratio, target):
    return "PASS" if ratio <= target else "FAIL"

def ms(seconds):
    return f"{seconds * 1000:6.0f}ms"

def start_report(label, files, kind):
    t = times(files)
    print(f"\nstart to first paint, {label}: hyperfine wall time (start, wait for the frame, SIGTERM)")
    print(f"  {'':9} {'median':>8} {'mean':>8} {'sd':>8} {'min':>8} {'max':>8} runs | helper's own median: paint, window shown")
    for name in ("host", "chromium"):
        values = t[name]
        sd = statistics.stdev(values) if len(values) > 1 else 0.0
        inner = paint_log(f"{name}-{kind}", kind == "warm")
        inner_text = ""
        if inner:
            inner_text = f"{ms(statistics.median(r[0] for r in inner))} {ms(statistics.median(r[1] for r in inner))}"
        print(f"  {name:9} {ms(statistics.median(values))}  {ms(statistics.mean(values))}  {ms(sd)}  "
              f"{ms(min(values))}  {ms(max(values))} {len(values):4} | {inner_text}")
    ratio = statistics.median(t["host"]) / statistics.median(t["chromium"])
    print(f"  host/chromium (medians) = {ratio:.2f}   target <= {start_target}   {verdict(ratio, start_target)}")

start_report("warm", sorted(glob.glob(os.path.join(work, "warm-*.json"))), "warm")
if cold:
    start_report("cold (page cache dropped)", [os.path.join(work, "cold.json")], "cold")
else:
    print("\nstart to first paint, cold: not measured (dropping caches refused)")

def memory(name):
    runs = []
    for run in range(1, memory_runs + 1):
        record = {"processes": [], "total": 0, "uss": 0, "others": 0}
        for line in open(os.path.join(work, f"{name}-{run}.memory")):
            parts = line.split(maxsplit=4)
            if parts[0] == "process":
                record["processes"].append((int(parts[2]), int(parts[3]), parts[4].strip()))
                record["uss"] += int(parts[3])
            elif parts[0] == "total_pss_kb":
                record["total"] = int(parts[1])
            elif parts[0] == "others_of_same_name":
                record["others"] = int(parts[1])
        runs.append(record)
    return sorted(runs, key=lambda r: r["total"])

def mib(kb):
    return f"{kb / 1024:6.1f} MiB"

print(f"\nmemory: Pss summed over each program's process tree {delay_ms / 1000:g} s after its first frame "
      "(median run; private = Uss)")
medians = {}
for name in ("host", "chromium"):
    runs = memory(name)
    median = runs[len(runs) // 2]
    medians[name] = median["total"]
    all_totals = ", ".join(f"{r['total'] / 1024:.0f}" for r in runs)
    print(f"  {name:9} {mib(median['total'])}  private {mib(median['uss'])}   (Pss of all runs: {all_totals} MiB)")
    groups = {}
    for pss, uss, label in median["processes"]:
        count, pss_sum, uss_sum = groups.get(label, (0, 0, 0))
        groups[label] = (count + 1, pss_sum + pss, uss_sum + uss)
    for label, (count, pss, uss) in sorted(groups.items(), key=lambda item: -item[1][1]):
        print(f"    {mib(pss)}  private {mib(uss)}  {label}" + (f" (x{count})" if count > 1 else ""))
    shared = max(r["others"] for r in runs)
    if shared:
        print(f"    note: up to {shared} other process(es) of the same names were running (another test?); they share "
              "library pages and lower these Pss figures")
ratio = medians["host"] / medians["chromium"]
print(f"  host/chromium (Pss) = {ratio:.2f}   target <= {memory_target}   {verdict(ratio, memory_target)}")
EOF
echo
echo "load average after the run (this benchmark included): $(cut -d' ' -f1-3 /proc/loadavg)"
