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
node scripts/unique-compile-commands.mjs "$build" "$database"
mapfile -t sources < <(git ls-files 'src/*.cpp' 'service/src/*.cpp')
# The static analyser runs in its shallow mode: the deep one spends minutes following Beast's and libpq's call chains
# through every function; KELVO_LINT_DEEP=1 runs it.
analyser=()
[[ ${KELVO_LINT_DEEP:-} == 1 ]] || analyser=(--extra-arg=-Xclang --extra-arg=-analyzer-config --extra-arg=-Xclang
    --extra-arg=mode=shallow)
printf '%s\n' "${sources[@]}" | xargs -P 2 -n 4 clang-tidy -p "$database" --quiet "${analyser[@]}" 2> >(grep -v -E '^[0-9]+ warnings? generated' >&2)

bash -n scripts/*.sh tests/e2e/*.sh service/tests/*.sh bench/*.sh bench/*/run.sh .ci/run

cd ui
npm run --silent lint
echo "lint: clean"
