#!/usr/bin/env bash
# The project's one lint step: C++ formatting and clang-tidy, shell scripts, and Biome with the type check for the page.
#   scripts/lint.sh <build dir with compile_commands.json>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
cd "$root"

mapfile -t cpp < <(git ls-files '*.cpp' '*.hpp')
clang-format --dry-run -Werror "${cpp[@]}"

# clang-tidy reads how each file is compiled; the program's own sources only (tests and fuzz targets are checked by use),
# each analysed once however many libraries compile it.
database=$(mktemp -d)
trap 'rm -rf "$database"' EXIT
mapfile -t sources < <(git ls-files 'src/*.cpp' 'service/src/*.cpp')
node scripts/unique-compile-commands.mjs "$build" "$database" "${sources[@]}"
# Findings in a batch (below) are told under the source's own name and line. The batches lie outside the tree, so the
# project's settings are named.
in_sources() {
    awk -F '\t' -v placed="$database/batch-lines.txt" '
        BEGIN { while ((getline line < placed) > 0) { split(line, f, "\t"); k = ++count[f[1]]; at[f[1], k] = f[2]; name[f[1], k] = f[3] } }
        match($0, /^[^:]*batch-[0-9]+[.]cpp:[0-9]+:/) {
            batch = substr($0, 1, index($0, ".cpp:") + 3); rest = substr($0, length(batch) + 2); line = rest + 0
            for (k = count[batch]; k >= 1; k--)
                if (at[batch, k] < line) { sub(/^[0-9]+/, line - at[batch, k], rest); $0 = name[batch, k] ":" rest; break }
        }
        { print }'
}
tidy() {
    xargs -r -P 2 -n 4 clang-tidy -p "$database" --config-file="$root/.clang-tidy" --quiet "$@" 2> >(grep -v -E '^[0-9]+ warnings? generated' >&2) |
        in_sources
}
# The static analyser runs in its shallow mode: the deep one spends minutes following Beast's and libpq's call chains
# through every function; KELVO_LINT_DEEP=1 runs it.
analyser=()
[[ ${KELVO_LINT_DEEP:-} == 1 ]] || analyser=(--extra-arg=-Xclang --extra-arg=-analyzer-config --extra-arg=-Xclang
    --extra-arg=mode=shallow)
# The build's batches of sources are read one batch at a time, each parsed once (see unique-compile-commands.mjs); the
# sources in no batch one by one.
mapfile -t batched < <(sed "s|^$root/||" "$database/batched-sources.txt")
{
    cat "$database/batches.txt"
    printf '%s\n' "${sources[@]}" | grep -v -x -F -f <(printf '%s\n' "${batched[@]}") || true
} | tidy "${analyser[@]}"

bash -n scripts/*.sh tests/e2e/*.sh tests/packaging/*.sh service/tests/*.sh bench/*.sh bench/*/run.sh .ci/run

cd ui
npm run --silent lint
echo "lint: clean"
