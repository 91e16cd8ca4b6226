#!/usr/bin/env bash
# Music service benchmark: wrk against GET /catalog holding 10,000 tracks and against GET /audio/<id> (a 320 kbit/s
# demo track), beside nginx serving the very same bytes as static files on the same machine, as the ceiling; then
# /catalog again while 256 idle and 64 trickling connections (a header line every 2 s) are held open, reopened as the
# server closes them.
# Last, the deployment of several instances against the single one: two instances on one PostgreSQL database (a
# throwaway cluster of Debian's postgresql-15) behind nginx running service/deploy/nginx-two-instances.conf, beside one
# instance on SQLite, for reads (/catalog) and for writes (votes: each request a new vote of one of 32 accounts).
# Targets: /catalog and /audio at >= 0.9 x nginx's requests per second with a p99 <= 2 x nginx's (medians of three
# rounds taken in turns); /catalog's p99 beside the slow clients <= 100 ms (the median of three rounds).
#   bench/service/run.sh [--binary PATH] [--tracks N] [--seconds S] [--connections C]
# Installs wrk and nginx-light when missing (scripts/install-deps.sh --bench); builds the release service if needed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

binary=$root/build/release/service/kelvo-service
tracks=10000
seconds=10
connections=32
while [ $# -gt 0 ]; do
    case "$1" in
    --binary) binary=$2; shift 2 ;;
    --tracks) tracks=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

"$root/scripts/install-deps.sh" --bench
if [ ! -x "$binary" ]; then
    cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build/release" -j2 --target kelvo-service >/dev/null
fi
[ -f "$root/music/manifest.json" ] || [ -n "$(ls "$root/music" 2>/dev/null)" ] || "$root/scripts/make-demo-music.sh" >/dev/null

work=$(mktemp -d /tmp/kelvo-service-bench.XXXXXX)
service_pid=
nginx_pid=
holder_pid=
pair_pids=()
proxy_pid=
cluster=
pg_bin=/usr/lib/postgresql/15/bin
# As root, the cluster runs as nobody: initdb refuses root.
as_cluster_owner=()
((EUID != 0)) || as_cluster_owner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
cleanup() {
    [ -z "$holder_pid" ] || kill "$holder_pid" 2>/dev/null || true
    [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true
    [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
    [ -z "$proxy_pid" ] || kill "$proxy_pid" 2>/dev/null || true
    for pid in "${pair_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -z "$cluster" ] || "${as_cluster_owner[@]}" "$pg_bin/pg_ctl" -D "$cluster/data" -m fast -w -s stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
# A stop by signal (Ctrl-C, timeout) ends the script, and so runs cleanup too.
trap 'exit 1' INT TERM

free_port() { node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })'; }
wait_for() { for _ in $(seq 100); do curl -fsS -o /dev/null "$1" 2>/dev/null && return 0; sleep 0.1; done; echo "no answer from $1" >&2; return 1; }

# 10,000 house tracks: one demo MP3 under as many names (the audio is kept once, by its digest), so the catalogue
# has the size and shape of a real one.
sample=$(ls "$root"/music/*.mp3 | head -1)
mkdir -p "$work/music"
node - "$tracks" "$sample" "$work" <<'JS'
const fs = require('node:fs');
const [count, sample, work] = [Number(process.argv[2]), process.argv[3], process.argv[4]];
const entries = [];
for (let i = 0; i < count; i++) {
    const file = `Трек ${String(i).padStart(5, '0')} 320.mp3`;
    fs.linkSync(sample, `${work}/music/${file}`);
    entries.push({ file, title: `Трек номер ${i}`, artist: 'Tarvine', id: `tarvine-bench-${i}` });
}
fs.writeFileSync(`${work}/manifest.json`, JSON.stringify(entries));
JS
data=$work/data
"$binary" admin create-owner --data "$data" --login tarvine --password-stdin <<<"bench-$(head -c 12 /dev/urandom | base64)" >/dev/null
echo "publishing $tracks tracks"
"$binary" admin publish-house --data "$data" --manifest "$work/manifest.json" --music "$work/music" >/dev/null

service_port=$(free_port)
"$binary" serve --data "$data" --listen "127.0.0.1:$service_port" >"$work/service.log" 2>&1 &
service_pid=$!
service=http://127.0.0.1:$service_port
wait_for "$service/plans" || { cat "$work/service.log" >&2; exit 1; }

# nginx gets exactly what the service answers, as files its workers (another user when started as root) can read.
mkdir -p "$work/static/audio"
chmod a+rx "$work" "$work/static" "$work/static/audio"
curl -fsS -o "$work/static/catalog" "$service/catalog"
audio_id=$(node -e 'const c = JSON.parse(require("fs").readFileSync(process.argv[1])); console.log(c.tracks[0].id)' "$work/static/catalog")
curl -fsS -o "$work/static/audio/$audio_id" "$service/audio/$audio_id"
chmod a+r "$work/static/catalog" "$work/static/audio/$audio_id"
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    types { application/json catalog; audio/mpeg mp3; }
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/static;
        location /catalog { default_type application/json; }
        location /audio/ { default_type audio/mpeg; }
    }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
nginx_url=http://127.0.0.1:$nginx_port
wait_for "$nginx_url/catalog" || { cat "$work/nginx-error.log" >&2; exit 1; }
cmp -s <(curl -fsS "$nginx_url/catalog") "$work/static/catalog" || { echo "nginx serves other bytes" >&2; exit 1; }

echo "catalogue: $(stat -c %s "$work/static/catalog") bytes, $tracks tracks; audio: $(stat -c %s "$work/static/audio/$audio_id") bytes"
echo "wrk: 2 threads, $connections connections, ${seconds} s per run, on $(nproc) cores"

# Prints "requests/s p99" for one URL; further arguments go to wrk (e.g. a header).
measure() {
    local out
    out=$(wrk -t2 -c"$connections" -d"${seconds}s" --latency "$@")
    local rps p99
    rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
    p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
    if grep -q "Non-2xx" <<<"$out"; then
        echo "errors from $1:" >&2
        echo "$out" >&2
        # What the servers said of them.
        for log in "$work"/service.log "$work"/pair-*.log "$work"/proxy/error.log; do
            [ -s "$log" ] && { echo "--- ${log#"$work"/}" >&2; tail -20 "$log" >&2; }
        done
        exit 1
    fi
    echo "$rps $p99"
}

# wrk's latency ("850.00us", "56.90ms", "1.20s") in milliseconds.
milliseconds() {
    awk -v t="$1" 'BEGIN { v = t + 0; if (t ~ /us$/) v /= 1000; else if (t ~ /[0-9]s$/) v *= 1000; print v }'
}

# The median of `rounds` runs taken in turns with nginx's, so that a slow moment of the machine does not decide.
rounds=3
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '\n%-22s %14s %10s %14s %10s %8s\n' "route" "service req/s" "p99" "nginx req/s" "p99" "ratio"
status=0
for route in catalog "audio/$audio_id"; do
    service_rates=() service_p99s=() nginx_rates=() nginx_p99s=()
    for ((round = 0; round < rounds; round++)); do
        read -r rps p99 < <(measure "$service/$route")
        service_rates+=("$rps") service_p99s+=("$(milliseconds "$p99")")
        read -r rps p99 < <(measure "$nginx_url/$route")
        nginx_rates+=("$rps") nginx_p99s+=("$(milliseconds "$p99")")
    done
    service_rps=$(median "${service_rates[@]}") service_p99=$(median "${service_p99s[@]}")
    nginx_rps=$(median "${nginx_rates[@]}") nginx_p99=$(median "${nginx_p99s[@]}")
    ratio=$(echo "$service_rps / $nginx_rps" | bc -l)
    label=/${route%%/*}
    [ "$label" = /audio ] && label="/audio/<id>"
    p99_ratio=$(echo "$service_p99 / $nginx_p99" | bc -l)
    if (($(echo "$ratio >= 0.9 && $p99_ratio <= 2" | bc -l))); then
        verdict="PASS (>= 0.9, p99 <= 2x)"
    else
        verdict="FAIL (< 0.9 or p99 > 2x)"
        status=1
    fi
    printf '%-22s %14.0f %8.2fms %14.0f %8.2fms %8.2f %s\n' "$label" "$service_rps" "$service_p99" "$nginx_rps" "$nginx_p99" "$ratio" "$verdict"
    printf '%-22s %s\n' "  each round" "service ${service_rates[*]} req/s, p99 ${service_p99s[*]} ms; nginx ${nginx_rates[*]} req/s, p99 ${nginx_p99s[*]} ms"
done
# What players get: they accept gzip, which the service compresses once per change of the catalogue.
read -r gzip_rps gzip_p99 < <(measure "$service/catalog" -H "Accept-Encoding: gzip")
printf '%-22s %14.0f %10s   (%s bytes; nginx serves no compressed copy here)\n' "/catalog, gzip" "$gzip_rps" "$gzip_p99" \
    "$(curl -fsS -H 'Accept-Encoding: gzip' "$service/catalog" | wc -c)"

# Slow clients held open beside the measured ones: idle connections, and heads that trickle in a line every 2 s.
node - "$service_port" 256 64 >"$work/holder.log" <<'JS' &
const net = require('node:net');
const [port, idle, trickling] = process.argv.slice(2).map(Number);
let open = 0;
let reopened = 0;
function hold(trickle) {
    const socket = net.connect(port, '127.0.0.1');
    let timer;
    let connected = false;
    socket.on('connect', () => {
        connected = true;
        open++;
        if (trickle) {
            socket.write('GET /catalog HTTP/1.1\r\nHost: bench\r\n');
            timer = setInterval(() => socket.write('X-Slow: 1\r\n'), 2000);
        }
    });
    socket.on('error', () => {});
    socket.on('close', () => {
        clearInterval(timer);
        if (connected) open--;
        reopened++;
        setTimeout(() => hold(trickle), 100);
    });
}
for (let i = 0; i < idle; i++) hold(false);
for (let i = 0; i < trickling; i++) hold(true);
setInterval(() => console.log(`${open} open, ${reopened} reopened`), 1000);
process.on('SIGTERM', () => process.exit(0));
JS
holder_pid=$!
sleep 3
held_rates=() held_p99s=()
for ((round = 0; round < rounds; round++)); do
    read -r rps p99 < <(measure "$service/catalog")
    held_rates+=("$rps") held_p99s+=("$(milliseconds "$p99")")
done
held_rps=$(median "${held_rates[@]}") held_p99=$(median "${held_p99s[@]}")
held=$(tail -1 "$work/holder.log")
kill "$holder_pid" 2>/dev/null || true
wait "$holder_pid" 2>/dev/null || true
holder_pid=
if (($(echo "$held_p99 <= 100" | bc -l))); then held_verdict="PASS (p99 <= 100 ms)"; else
    held_verdict="FAIL (p99 > 100 ms)"
    status=1
fi
printf '%-22s %14.0f %8.2fms   %s (beside 256 idle and 64 trickling connections; at the end %s)\n' \
    "/catalog, slow clients" "$held_rps" "$held_p99" "$held_verdict" "$held"
printf '%-22s %s\n' "  each round" "${held_rates[*]} req/s, p99 ${held_p99s[*]} ms"

# ---- two instances on PostgreSQL behind nginx, against the one instance on SQLite ----
# The cluster keeps PostgreSQL's defaults but for synchronous_commit, off as SQLite's WAL with synchronous=NORMAL:
# a commit waits for no disk flush, and a crash of the server process loses nothing acknowledged either way.
cluster=$work/pg
mkdir -p "$cluster"
((EUID != 0)) || chown nobody:nogroup "$cluster"
"${as_cluster_owner[@]}" "$pg_bin/initdb" -D "$cluster/data" -U postgres -A trust -E UTF8 --locale=C >"$work/initdb.log" 2>&1
"${as_cluster_owner[@]}" "$pg_bin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -s \
    -o "-c listen_addresses='' -c unix_socket_directories=$cluster -c synchronous_commit=off -c max_connections=50" start
"${as_cluster_owner[@]}" "$pg_bin/psql" -h "$cluster" -U postgres -qc 'CREATE DATABASE kelvo' postgres
database="postgresql://postgres@/kelvo?host=$cluster"
pair_data=$work/pair-data
"$binary" admin create-owner --data "$pair_data" --database "$database" --login tarvine \
    --password-stdin <<<"bench-$(head -c 12 /dev/urandom | base64)" >/dev/null
echo
echo "publishing $tracks tracks into PostgreSQL"
"$binary" admin publish-house --data "$pair_data" --database "$database" --manifest "$work/manifest.json" \
    --music "$work/music" >/dev/null
pair_ports=()
for n in 0 1; do
    port=$(free_port)
    "$binary" serve --data "$pair_data" --database "$database" --listen "127.0.0.1:$port" --trusted-proxy 127.0.0.1 \
        >"$work/pair-$n.log" 2>&1 &
    pair_pids+=($!)
    pair_ports+=("$port")
    wait_for "http://127.0.0.1:$port/plans" || { cat "$work/pair-$n.log" >&2; exit 1; }
done
proxy_port=$(free_port)
mkdir -p "$work/proxy"
sed -e "s/server 127.0.0.1:8787 /server 127.0.0.1:${pair_ports[0]} /" -e "s/server 127.0.0.1:8788 /server 127.0.0.1:${pair_ports[1]} /" \
    -e "s/listen 80;/listen 127.0.0.1:$proxy_port;/" "$root/service/deploy/nginx-two-instances.conf" >"$work/proxy/site.conf"
user_line=
((EUID != 0)) || user_line="user root;"
cat >"$work/proxy/nginx.conf" <<CONF
worker_processes 2;
daemon off;
$user_line
pid $work/proxy/nginx.pid;
error_log $work/proxy/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/proxy/body;
    proxy_temp_path $work/proxy/proxy;
    fastcgi_temp_path $work/proxy/fastcgi;
    uwsgi_temp_path $work/proxy/uwsgi;
    scgi_temp_path $work/proxy/scgi;
    include $work/proxy/site.conf;
}
CONF
nginx -p "$work/proxy" -e "$work/proxy/error.log" -c "$work/proxy/nginx.conf" &
proxy_pid=$!
pair=http://127.0.0.1:$proxy_port
wait_for "$pair/plans" || { cat "$work/proxy/error.log" >&2; exit 1; }

# 32 voters on each setup, signed up from 127.0.0.2 … 127.0.0.5 (an address gets 10 sign-ups in 10 minutes); each
# request of the vote run is a vote not cast before.
voter_count=32
voters() {
    local url=$1 tokens=() n
    for n in $(seq 0 $((voter_count - 1))); do
        tokens+=("$(curl -fsS --interface "127.0.0.$((2 + n / 8))" -H 'Content-Type: application/json' \
            -d "{\"login\":\"voter$n\",\"password\":\"bench password $n\",\"name\":\"\",\"ref\":\"\"}" "$url/register" |
            node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).token))')")
    done
    printf '%s\n' "${tokens[@]}"
}
vote_script() {
    local tokens_file=$1 catalogue=$2 script=$3
    node - "$tokens_file" "$catalogue" >"$script" <<'JS'
const fs = require('node:fs');
const tokens = fs.readFileSync(process.argv[2], 'utf8').trim().split('\n');
const ids = JSON.parse(fs.readFileSync(process.argv[3], 'utf8')).tracks.map((t) => t.id);
console.log(`local tokens = ${JSON.stringify(tokens).replace('[', '{').replace(/]$/, '}')}`);
console.log(`local ids = ${JSON.stringify(ids).replace('[', '{').replace(/]$/, '}')}`);
console.log(`
local threads = 0
function setup(thread) thread:set("index", threads); threads = threads + 1 end
function init() index = tonumber(wrk.thread:get("index")); step = 0 end
function request()
    -- Thread i takes the pairs i, i + 2, i + 4 …: track by track, then the next voter, so the votes in flight at
    -- once are for different tracks, as listeners spread over a catalogue vote.
    local pair = step * 2 + index
    step = step + 1
    local id = ids[(pair % #ids) + 1]
    local voter = tokens[(math.floor(pair / #ids) % #tokens) + 1]
    return wrk.format("POST", "/vote", { ["Content-Type"] = "application/json", ["Authorization"] = "Bearer " .. voter },
        '{"id":"' .. id .. '"}')
end
function response(status, headers, body)
    if status >= 300 then io.stderr:write("vote answered " .. status .. ": " .. body .. "\\n") end
end`);
JS
}
curl -fsS -o "$work/pair-catalog" "$pair/catalog"
voters "$service" >"$work/single-tokens"
voters "$pair" >"$work/pair-tokens"
vote_script "$work/single-tokens" "$work/static/catalog" "$work/single-votes.lua"
vote_script "$work/pair-tokens" "$work/pair-catalog" "$work/pair-votes.lua"
if ((voter_count * tracks < seconds * 30000)); then
    echo "note: $((voter_count * tracks)) distinct votes may run out within ${seconds} s (more tracks give more)" >&2
fi

printf '\n%-22s %18s %10s %22s %10s %8s\n' "route" "1 x SQLite req/s" "p99" "2 x PostgreSQL req/s" "p99" "ratio"
read -r single_rps single_p99 < <(measure "$service/catalog")
read -r pair_rps pair_p99 < <(measure "$pair/catalog")
printf '%-22s %18.0f %10s %22.0f %10s %8.2f\n' "/catalog" "$single_rps" "$single_p99" "$pair_rps" "$pair_p99" \
    "$(echo "$pair_rps / $single_rps" | bc -l)"
read -r single_rps single_p99 < <(measure "$service/vote" -s "$work/single-votes.lua")
read -r pair_rps pair_p99 < <(measure "$pair/vote" -s "$work/pair-votes.lua")
printf '%-22s %18.0f %10s %22.0f %10s %8.2f\n' "POST /vote" "$single_rps" "$single_p99" "$pair_rps" "$pair_p99" \
    "$(echo "$pair_rps / $single_rps" | bc -l)"
echo "(2 x PostgreSQL: nginx in front, both instances and the database on this machine's $(nproc) cores)"
exit $status
