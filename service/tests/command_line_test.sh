#!/usr/bin/env bash
# The program as operators and scripts run it: serving on a free port with its own data folder, the operator's
# commands beside the running server, usage errors, and a clean stop on SIGTERM.
#   service/tests/command_line_test.sh <kelvo-service binary> <fixtures folder>
set -euo pipefail
binary=$1
fixtures=$2
work=$(mktemp -d)
server=
cleanup() {
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ ! -f "$work/log" ] || cat "$work/log" >&2; exit 1; }

data=$work/data
"$binary" serve --data "$data" --listen 127.0.0.1:0 --allow-origin http://127.0.0.1:9 >"$work/log" 2>&1 &
server=$!
for _ in $(seq 100); do grep -q 'serving http://' "$work/log" && break; sleep 0.1; done
url=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/log" | head -1)
[ -n "$url" ] || fail "the server named no address"
[ "$(stat -c %a "$data")" = 700 ] || fail "the data folder is not private"

# The operator works beside the running server, and the server sees it at once.
"$binary" admin create-owner --data "$data" --login tarvine --password-stdin <<<"a long enough password" >"$work/out" \
    || fail "create-owner"
mkdir "$work/music"
cp "$fixtures/tone.mp3" "$work/music/Тон 320.mp3"
printf '[{"file":"Тон 320.mp3","title":"Тон","artist":"Tarvine","id":"tarvine-tone"}]' >"$work/manifest.json"
"$binary" admin publish-house --data "$data" --manifest "$work/manifest.json" --music "$work/music" >"$work/out" \
    || fail "publish-house"
grep -q '^published Тон 320.mp3 as t' "$work/out" || fail "publish-house printed: $(cat "$work/out")"
catalogue=$(curl -fsS -H 'Origin: http://127.0.0.1:9' -D "$work/headers" "$url/catalog")
grep -q '"filename":"Тон 320.mp3"' <<<"$catalogue" || fail "the catalogue lacks the house track: $catalogue"
grep -qi '^Access-Control-Allow-Origin: http://127.0.0.1:9' "$work/headers" || fail "the allowed origin is not named"
# Players that accept gzip get the same catalogue compressed.
curl -fsS -D "$work/headers" --compressed "$url/catalog" >"$work/unpacked"
grep -qi '^Content-Encoding: gzip' "$work/headers" || fail "the catalogue is not compressed for a client that accepts gzip"
[ "$(cat "$work/unpacked")" = "$catalogue" ] || fail "the compressed catalogue unpacks to other text"
id=$(grep -o '"id":"t[0-9a-f]*"' <<<"$catalogue" | head -1 | cut -d'"' -f4)
cmp -s <(curl -fsS "$url/audio/$id") "$fixtures/tone.mp3" || fail "/audio serves other bytes"

"$binary" admin reset-pin --data "$data" anon >"$work/out" || fail "reset-pin"
grep -q 'version 2' "$work/out" || fail "reset-pin printed: $(cat "$work/out")"
[ "$(curl -fsS "$url/pin/state")" = '{"scope":"anon","version":2}' ] || fail "the server did not see the reset"
"$binary" admin hide-house --data "$data" "$id" >/dev/null || fail "hide-house"
grep -q "\"hiddenTarvine\":\[{\"id\":\"$id\"" <<<"$(curl -fsS "$url/catalog")" || fail "hide-house is not in the catalogue"

# Usage errors exit 2 and touch nothing; refusals exit 1.
status=0; "$binary" admin no-such-command --data "$data" 2>/dev/null || status=$?
[ $status = 2 ] || fail "an unknown command exits $status"
status=0; "$binary" serve --listen nowhere 2>/dev/null || status=$?
[ $status = 2 ] || fail "a bad --listen exits $status"
status=0; "$binary" admin confirm-order --data "$data" 0000000000 2>/dev/null || status=$?
[ $status = 1 ] || fail "confirming an unknown order exits $status"

# A database URI is never printed: not when it is no URI, nor when its server cannot be reached.
secret=Not-To-Be-Printed
for command in "serve --listen 127.0.0.1:0" "admin reset-pin anon"; do
    status=0; "$binary" $command --data "$data" --database "mysql://u:$secret@db/x" 2>"$work/err" || status=$?
    [ $status = 2 ] || fail "$command with a database URI of another kind exits $status"
    status=0; "$binary" $command --data "$data" --database "postgresql://u:$secret@/x?host=$work/no-server" \
        2>"$work/err" || status=$?
    [ $status = 1 ] || fail "$command without a reachable database exits $status"
    grep -q postgresql "$work/err" || fail "$command does not say what failed: $(cat "$work/err")"
    ! grep -q "$secret" "$work/err" || fail "$command printed the database password: $(cat "$work/err")"
done

kill -TERM "$server"
status=0; wait "$server" || status=$?
server=
[ $status = 0 ] || fail "the server stopped with status $status on SIGTERM"
echo "command line: ok"
