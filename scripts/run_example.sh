#!/usr/bin/env bash
# The main job: packs the example application into a launcher and runs it
# under Wine. Arguments are passed to the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" example_launcher
exe="$root/build/win/example/example_launcher.exe"
echo "launcher: $exe ($(stat -c %s "$exe") bytes)"
set +e
"$root/build/win/wine-run.sh" "$exe" "$@"
code=$?
set -e
echo "launcher exit code: $code"
left=$(ls -d "$root"/build/wineprefix/drive_c/users/*/Temp/onefile_* 2>/dev/null | wc -l)
echo "target directories left in the temporary directory: $left"
exit $code
