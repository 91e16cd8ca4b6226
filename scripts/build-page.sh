#!/usr/bin/env bash
# Builds the page into dist/ when anything it is made from is newer than the last build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stamp="$root/dist/index.html"
if [[ -f $stamp ]] && [[ -z $(find "$root/ui" -path "$root/ui/node_modules" -prune -o -type f -newer "$stamp" -print -quit) ]]; then
    exit 0
fi
cd "$root/ui"
npm run --silent build
