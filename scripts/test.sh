#!/usr/bin/env bash
# Runs every test: unit tests and end-to-end tests under Wine, through ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
cd "$root/build/win"
# One Wine server for the whole run, so test processes start quickly.
export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all
wineserver -p 600 || true
set +e
ctest -j"$(nproc)" --output-on-failure "$@"
code=$?
set -e
wineserver -k >/dev/null 2>&1 || true
exit $code
