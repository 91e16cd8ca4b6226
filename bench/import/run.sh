#!/usr/bin/env bash
# Import benchmark: 10,000 generated files of a few hundred KiB imported by the host's import code, against `cp -r`
# of the same files followed by `sync` on the same disk; then a second import of the same files (nothing to copy).
# Targets: first import <= 1.2 x (cp -r + sync); second import <= 0.05 x the first.
#   bench/import/run.sh [--dir FOLDER] [--binary PATH] [--count N] [--batch FILES]
# FOLDER (default /var/tmp) must be on the disk to measure; everything the run writes is removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

dir=/var/tmp
binary=
count=10000
batch=
while [ $# -gt 0 ]; do
    case "$1" in
    --dir) dir=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --batch) batch=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
smallest_kib=128
largest_kib=384

work=$(mktemp -d "$dir/kelvo-import-bench.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# Three copies of the set live at once at most (sources, cp's copy or the private folder), plus room to spare.
need_kib=$(( count * (smallest_kib + largest_kib) / 2 * 3 + 1024 * 1024 ))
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
        "$root"/src/platform/linux/{files,app_paths}.cpp -lcrypto
fi

seconds() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }

echo "generating $count files of $smallest_kib..$largest_kib KiB in $work"
"$binary" generate "$work/source" "$count" "$smallest_kib" "$largest_kib"
sync
echo "source: $(du -sh "$work/source" | cut -f1)"

start=$(seconds)
cp -r "$work/source" "$work/cp-copy"
sync
copy_time=$(elapsed "$start" "$(seconds)")
rm -rf "$work/cp-copy"
sync

read -r first_time first_records < <("$binary" import "$work/source" "$work/data" $batch)
copies=$(find "$work/data/music" -type f | wc -l)
before=$(find "$work/data/music" -type f -printf '%i %T@ %C@\n' | sort | md5sum)
read -r second_time second_records < <("$binary" import "$work/source" "$work/data" $batch)
after=$(find "$work/data/music" -type f -printf '%i %T@ %C@\n' | sort | md5sum)

ratio_first=$(echo "$first_time / $copy_time" | bc -l)
ratio_second=$(echo "$second_time / $first_time" | bc -l)
printf 'cp -r + sync:   %8.3f s\n' "$copy_time"
printf 'first import:   %8.3f s  (%d records, %d copies)  %.3f x cp -r + sync\n' \
    "$first_time" "$first_records" "$copies" "$ratio_first"
printf 'second import:  %8.3f s  (%d records)  %.4f x first import\n' "$second_time" "$second_records" "$ratio_second"

status=0
check() { if [ "$1" = 1 ]; then echo "PASS: $2"; else echo "FAIL: $2"; status=1; fi; }
check "$( [ "$first_records" = "$count" ] && [ "$copies" = "$count" ] && echo 1 || echo 0)" \
    "every file imported and copied once"
check "$( [ "$before" = "$after" ] && echo 1 || echo 0)" "the second import wrote nothing"
check "$(echo "$ratio_first <= 1.2" | bc -l)" "first import <= 1.2 x cp -r + sync"
check "$(echo "$ratio_second <= 0.05" | bc -l)" "second import <= 0.05 x first import"
exit $status
