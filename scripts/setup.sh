#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine and prepares the
# build tree: the cross compiler, Wine, CMake, GoogleTest's sources, host zstd
# tools, and static libzstd builds from Debian's source package: for Windows
# (plain and with worker threads) and, with worker threads, for this machine.
# The host compiler builds onefile, the packer, for this machine.
# Safe to run again: every step checks whether its result is already there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
deps=$build/deps
mkdir -p "$deps"

need_pkgs=()
for p in g++-mingw-w64-x86-64 g++ wine wine64 cmake googletest zstd libzstd-dev \
         dpkg-dev xz-utils make hyperfine time strace osslsigncode openssl; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need_pkgs+=("$p")
done

src_list=/etc/apt/sources.list.d/debian-src.sources
add_src=0
[ -f "$src_list" ] || add_src=1

if [ ${#need_pkgs[@]} -gt 0 ] || [ $add_src = 1 ]; then
  if [ $add_src = 1 ]; then
    # Same archive and suites as the binary entries, for the zstd sources.
    cat > "$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null 2>&1 || apt-get update -q
  if [ ${#need_pkgs[@]} -gt 0 ]; then
    apt-get install -y -q --no-install-recommends "${need_pkgs[@]}" >/dev/null
  fi
fi

# zstd for Windows: Debian's source, cross-built as static libraries.
# The launcher's copy has one variant of each hot decoding loop: the run-time
# BMI2 choice doubles them (about 44 KB of the image) and decodes no faster
# here (bench/README.md). A section per function lets the launcher's link
# drop the decoder's unused parts. The flags are kept beside the library, so
# that a library built with other flags is built again.
zsrc=$deps/zstd-src
zstd_win_flags="-DDYNAMIC_BMI2=0 -ffunction-sections -fdata-sections"
if [ ! -f "$deps/zstd-win/lib/libzstd.a" ] ||
   [ "$(cat "$deps/zstd-win/lib/libzstd.flags" 2>/dev/null)" != "$zstd_win_flags" ]; then
  if [ ! -d "$zsrc/lib" ]; then
    rm -rf "$deps/zstd-dl" && mkdir -p "$deps/zstd-dl"
    (cd "$deps/zstd-dl" && apt-get source --download-only -q libzstd >/dev/null 2>&1) ||
      { echo "setup: could not fetch the libzstd source package" >&2; exit 1; }
    tarball=$(ls "$deps"/zstd-dl/libzstd_*.orig.tar.* | head -n 1)
    rm -rf "$zsrc" && mkdir -p "$zsrc"
    tar -xf "$tarball" -C "$zsrc" --strip-components=1
  fi
  jobs=$(nproc)
  make -s -C "$zsrc/lib" clean >/dev/null 2>&1
  make -s -C "$zsrc/lib" -j"$jobs" libzstd.a CC=x86_64-w64-mingw32-gcc-posix \
       AR=x86_64-w64-mingw32-ar ZSTD_LEGACY_SUPPORT=0 MOREFLAGS="$zstd_win_flags" >/dev/null 2>&1
  mkdir -p "$deps/zstd-win/lib" "$deps/zstd-win/include"
  # The launcher relies on the library refusing frames above a 2^27 window.
  grep -q '^#define ZSTD_WINDOWLOG_LIMIT_DEFAULT 27\b' "$zsrc/lib/zstd.h" || {
    echo "setup: this zstd does not keep the default window limit of 2^27" >&2; exit 1; }
  cp "$zsrc/lib/zstd.h" "$zsrc/lib/zstd_errors.h" "$deps/zstd-win/include/"
  cp "$zsrc/lib/libzstd.a" "$deps/zstd-win/lib/libzstd.a.tmp"
  mv "$deps/zstd-win/lib/libzstd.a.tmp" "$deps/zstd-win/lib/libzstd.a"
  printf '%s\n' "$zstd_win_flags" > "$deps/zstd-win/lib/libzstd.flags"
fi

# The same library with its worker threads, for onefile.exe, the packer
# for Windows (the launcher only decodes and needs no threads).
if [ ! -f "$deps/zstd-win/lib/libzstd-mt.a" ]; then
  make -s -C "$zsrc/lib" clean >/dev/null 2>&1
  make -s -C "$zsrc/lib" -j"$(nproc)" libzstd.a-mt CC=x86_64-w64-mingw32-gcc-posix \
       AR=x86_64-w64-mingw32-ar ZSTD_LEGACY_SUPPORT=0 >/dev/null 2>&1
  cp "$zsrc/lib/libzstd.a" "$deps/zstd-win/lib/libzstd-mt.a.tmp"
  mv "$deps/zstd-win/lib/libzstd-mt.a.tmp" "$deps/zstd-win/lib/libzstd-mt.a"
fi

# zstd with its worker threads for this machine, for the host onefile:
# Debian's libzstd.a has none. Built in a copy of the sources, since the
# steps above clean theirs.
if [ ! -f "$deps/zstd-host/lib/libzstd.a" ]; then
  hsrc=$deps/zstd-host/src
  rm -rf "$hsrc" && mkdir -p "$hsrc"
  cp -r "$zsrc/lib" "$hsrc/lib"
  make -s -C "$hsrc/lib" clean >/dev/null 2>&1
  make -s -C "$hsrc/lib" -j"$(nproc)" libzstd.a-mt CC=gcc AR=ar ZSTD_LEGACY_SUPPORT=0 >/dev/null 2>&1
  # Asked, not read from the symbols: a library without threads has them too.
  printf '%s\n' '#include "zstd.h"' \
    'int main(void) { return ZSTD_cParam_getBounds(ZSTD_c_nbWorkers).upperBound > 0 ? 0 : 1; }' \
    > "$hsrc/mt_check.c"
  gcc -I"$hsrc/lib" -o "$hsrc/mt_check" "$hsrc/mt_check.c" "$hsrc/lib/libzstd.a" -pthread &&
    "$hsrc/mt_check" || { echo "setup: the host libzstd was built without worker threads" >&2; exit 1; }
  mkdir -p "$deps/zstd-host/lib" "$deps/zstd-host/include"
  cp "$hsrc/lib/zstd.h" "$hsrc/lib/zstd_errors.h" "$deps/zstd-host/include/"
  cp "$hsrc/lib/libzstd.a" "$deps/zstd-host/lib/libzstd.a.tmp"
  mv "$deps/zstd-host/lib/libzstd.a.tmp" "$deps/zstd-host/lib/libzstd.a"
  rm -rf "$hsrc"
fi

# A Wine prefix of the build tree's own.
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
# Windows without X: the null display driver (the launcher's hidden
# end-of-session window). The server writes user.reg later; until then a
# second run sets it again, which changes nothing.
if ! grep -q '^"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
fi
