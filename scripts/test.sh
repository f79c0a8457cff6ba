#!/usr/bin/env bash
# Runs every test: unit tests and end-to-end tests under Wine, through ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
cd "$root/build/win"
# One Wine server for the whole run, so test processes start quickly. Its
# service processes start with the first Windows program of the prefix and
# inherit that program's standard streams: start them here, away from the
# tests' pipes, or ctest waits for them to let go of a test's output.
export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all
wineserver -p 900 || true
"$root/build/win/wine-run.sh" cmd /c exit </dev/null >/dev/null 2>&1 || true
set +e
ctest -j"$(nproc)" --output-on-failure "$@"
code=$?
set -e
wineserver -k >/dev/null 2>&1 || true
exit $code
