#!/usr/bin/env bash
# The main job: packs the example application into a launcher and runs it
# under Wine, in four forms: as a DLL entered by the launcher's second run,
# as an ordinary program that the launcher starts itself, as that program
# with a command written at pack time (fixed words before the user's), and
# as the DLL run from the extract-once cache. Arguments are passed to the application. The exit code is the
# first form's that is not 0, or 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" example_launcher example_program_launcher example_command_launcher example_cache_launcher
# Wine's service processes start with the first program of the prefix and
# keep its streams; start them apart from the launcher's.
"$root/build/win/wine-run.sh" cmd /c exit </dev/null >/dev/null 2>&1 || true
codes=()
for form in example_launcher example_program_launcher example_command_launcher example_cache_launcher; do
  exe="$root/build/win/example/$form.exe"
  echo "launcher: $exe ($(stat -c %s "$exe") bytes)"
  set +e
  "$root/build/win/wine-run.sh" "$exe" "$@"
  code=$?
  set -e
  echo "launcher exit code: $code"
  codes+=("$code")
  echo
done
left=$(find "$root"/build/wineprefix/drive_c/users/*/Temp -maxdepth 1 -name 'onefile_*' | wc -l)
echo "target directories left in the temporary directory: $left"
for code in "${codes[@]}"; do
  if [ "$code" -ne 0 ]; then exit "$code"; fi
done
exit 0
