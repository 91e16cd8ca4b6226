#!/usr/bin/env bash
# Import benchmark: 10,000 generated files of a few hundred KiB imported by the host's import code, against `cp -r`
# of the same files followed by `sync` on the same disk; then a second import of the same files (nothing to copy).
# Targets: first import <= 1.2 x (cp -r + sync); second import <= 0.05 x the first.
#   bench/import/run.sh [--dir FOLDER] [--binary PATH] [--count N] [--rounds N] [--batch FILES [MiB]]
# FOLDER (default /var/tmp) must be on the disk to measure; everything the run writes is removed at the end.
# Each round times cp -r + sync, the first import and the second import in turn; the medians are compared, since a
# shared disk's speed wanders from one minute to the next.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/install-deps.sh" --bench

dir=/var/tmp
binary=
count=10000
rounds=3
batch=()
while [ $# -gt 0 ]; do
    case "$1" in
    --dir) dir=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --batch)
        batch=("$2"); shift 2
        if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then batch+=("$1"); shift; fi ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
smallest_kib=128
largest_kib=384

work=$(mktemp -d "$dir/kelvo-import-bench.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# The sources and one copy of them (cp's or the private folder) at a time, plus room to spare.
need_kib=$(( count * (smallest_kib + largest_kib) / 2 * 2 + 2 * 1024 * 1024 ))
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
    echo "not enough free space in $dir: $(( free_kib / 1024 )) MiB free, $(( need_kib / 1024 )) MiB needed" >&2
    exit 1
fi

if [ -z "$binary" ]; then
    binary="$work/import_bench"
    echo "building $binary"
    c++ -std=c++20 -O2 -DNDEBUG -I"$root/src" -o "$binary" "$root/bench/import/import_bench.cpp" \
        "$root"/src/tracks/{names,track_id,path_digest,track_store,import}.cpp \
        "$root"/src/platform/linux/{files,app_paths}.cpp -lcrypto -pthread
fi

now() { date +%s.%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Starts each measurement from a quiet disk: nothing dirty, and the deletions of the last one written out.
settle() { sync; sleep 3; }

echo "generating $count files of $smallest_kib..$largest_kib KiB in $work"
"$binary" generate "$work/source" "$count" "$smallest_kib" "$largest_kib"
echo "source: $(du -sh "$work/source" | cut -f1) on $(df -P "$work" | awk 'NR == 2 { print $1 }')"

copy_times=()
first_times=()
second_times=()
status=0
for round in $(seq "$rounds"); do
    settle
    start=$(now)
    cp -r "$work/source" "$work/cp-copy"
    sync
    copy_times+=("$(echo "$(now) - $start" | bc -l)")
    rm -rf "$work/cp-copy"

    settle
    read -r first_time first_records < <("$binary" import "$work/source" "$work/data" "${batch[@]}")
    copies=$(find "$work/data/music" -type f | wc -l)
    partials=$(find "$work/data/music" -name '*.partial' | wc -l)
    before=$(find "$work/data/music" -type f -printf '%i %T@ %C@\n' | sort | md5sum)
    read -r second_time second_records < <("$binary" import "$work/source" "$work/data" "${batch[@]}")
    after=$(find "$work/data/music" -type f -printf '%i %T@ %C@\n' | sort | md5sum)
    rm -rf "$work/data"
    first_times+=("$first_time")
    second_times+=("$second_time")

    printf 'round %d: cp -r + sync %.3f s, first import %.3f s, second import %.3f s\n' \
        "$round" "${copy_times[-1]}" "$first_time" "$second_time"
    if [ "$first_records" != "$count" ] || [ "$second_records" != "$count" ] || [ "$copies" != "$count" ] \
        || [ "$partials" != 0 ]; then
        echo "FAIL: round $round answered $first_records and $second_records records, left $copies files ($partials partial)"
        status=1
    fi
    if [ "$before" != "$after" ]; then
        echo "FAIL: round $round: the second import changed files"
        status=1
    fi
done

copy_time=$(median "${copy_times[@]}")
first_time=$(median "${first_times[@]}")
second_time=$(median "${second_times[@]}")
ratio_first=$(echo "$first_time / $copy_time" | bc -l)
ratio_second=$(echo "$second_time / $first_time" | bc -l)
echo "medians of $rounds rounds, $count files:"
printf '  cp -r + sync:   %8.3f s\n' "$copy_time"
printf '  first import:   %8.3f s  = %.3f x cp -r + sync  (target <= 1.2)\n' "$first_time" "$ratio_first"
printf '  second import:  %8.3f s  = %.4f x first import  (target <= 0.05)\n' "$second_time" "$ratio_second"

check() { if [ "$(echo "$1" | bc -l)" = 1 ]; then echo "PASS: $2"; else echo "FAIL: $2"; status=1; fi; }
check "$ratio_first <= 1.2" "first import <= 1.2 x cp -r + sync"
check "$ratio_second <= 0.05" "second import <= 0.05 x first import"
[ "$status" = 0 ] && echo "PASS: every file imported, copied once, and left alone by the second import"
exit $status
