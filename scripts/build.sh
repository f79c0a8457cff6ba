#!/usr/bin/env bash
# Configures and builds the project (cross build for Windows) in build/win,
# after the setup step. Extra arguments are build targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
cd "$root"
mkdir -p build
if [ ! -f build/win/CMakeCache.txt ]; then
  flock build/.build.lock cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
log=build/build.log
if ! flock build/.build.lock cmake --build build/win -j"$(nproc)" "${targets[@]}" >"$log" 2>&1; then
  cat "$log" >&2
  echo "build failed (log: $log)" >&2
  exit 1
fi
