#!/usr/bin/env bash
# Runs every test: unit tests and end-to-end tests under Wine, through ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Wine 8 now and then cannot start a process when the Unix side's address
# layout is randomised (the new process's shared user data cannot be
# mapped): the tests run with the layout fixed, which Wine's children and
# its server inherit.
if [ -z "${ONEFILE_FIXED_LAYOUT:-}" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  export ONEFILE_FIXED_LAYOUT=1
  exec setarch "$(uname -m)" -R bash "$0" "$@"
fi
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
