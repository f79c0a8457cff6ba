#!/usr/bin/env bash
# The main job: packs the example application into a launcher and runs it
# under Wine. Arguments are passed to the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" example_launcher
exe="$root/build/win/example/example_launcher.exe"
echo "launcher: $exe ($(stat -c %s "$exe") bytes)"
# Wine's service processes start with the first program of the prefix and
# keep its streams; start them apart from the launcher's.
"$root/build/win/wine-run.sh" cmd /c exit </dev/null >/dev/null 2>&1 || true
set +e
"$root/build/win/wine-run.sh" "$exe" "$@"
code=$?
set -e
echo "launcher exit code: $code"
left=$(find "$root"/build/wineprefix/drive_c/users/*/Temp -maxdepth 1 -name 'onefile_*' | wc -l)
echo "target directories left in the temporary directory: $left"
exit $code
