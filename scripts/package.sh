#!/usr/bin/env bash
# Makes onefile's packages in OUT (default build/package):
#   onefile_<version>_amd64.deb   what `cmake --install` of the build puts below
#                                 /usr, with the control file and md5sums
#   onefile-<version>-win64.zip   onefile.exe, README.md and COPYRIGHT.txt
# The version, the maintainer and the time stamped on every member are those
# of the top entry of packaging/changelog (the time: SOURCE_DATE_EPOCH when
# set); members are sorted and owned by root, so the same tree gives the
# same bytes in any directory.
#   bash scripts/package.sh [--no-build] [--build-dir DIR] [--out OUT]
# builds what the packages hold first (scripts/build.sh), unless --no-build
# packs a build tree as it is (default build/win).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/win
out=$root/build/package
do_build=1
while [ $# -gt 0 ]; do
  case $1 in
    --no-build) do_build=0 ;;
    --build-dir) build=$(realpath "$2"); shift ;;
    --out) out=$(realpath -m "$2"); shift ;;
    *) echo "usage: package.sh [--no-build] [--build-dir DIR] [--out OUT]" >&2; exit 2 ;;
  esac
  shift
done
[ $do_build = 0 ] || bash "$root/scripts/build.sh" onefile_host onefile_windows onefile_docs

changelog=$root/packaging/changelog
version=$(dpkg-parsechangelog -l "$changelog" -S Version)
maintainer=$(dpkg-parsechangelog -l "$changelog" -S Maintainer)
epoch=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$changelog" -S Timestamp)}
export SOURCE_DATE_EPOCH=$epoch TZ=UTC LC_ALL=C.UTF-8
umask 022

# A build of another release would be packed under this one's name.
host=$build/onefile_host/onefile
[ -x "$host" ] || { echo "package: no $host; build it first (package.sh without --no-build)" >&2; exit 1; }
built=$("$host" --version)
if [ "$built" != "onefile $version" ]; then
  echo "package: $host says '$built', the changelog 'onefile $version'; build again" >&2
  exit 1
fi

mkdir -p "$out"
work=$out/work
rm -rf "$work"
stage=$work/root
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null

# The package's dependencies: the shared libraries the binary needs, as
# their symbols files say (dpkg-shlibdeps wants a control file to read).
mkdir -p "$work/shlibs/debian"
printf 'Source: onefile\n\nPackage: onefile\nArchitecture: amd64\n' > "$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$stage/usr/bin/onefile" 2>/dev/null |
          sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# As dpkg-gencontrol counts: each file's size in KiB, rounded up, and 1 for
# every directory.
installed_size=$(find "$stage" -mindepth 1 -printf '%y %s\n' |
                 awk '$1 == "f" { n += int(($2 + 1023) / 1024); next } { n += 1 } END { print n }')

find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/bin/onefile"
mkdir -p "$stage/DEBIAN"
(cd "$stage" && find usr -type f | sort | xargs md5sum) > "$stage/DEBIAN/md5sums"
cat > "$stage/DEBIAN/control" <<CONTROL
Package: onefile
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Section: devel
Priority: optional
Description: one-file launchers for Windows applications
 onefile packs the directory of a 64-bit Windows application into a single
 executable, the launcher. When started, the launcher unpacks the
 application into a directory of its own run, starts it, passes its exit
 code on and removes every file again.
 .
 The prebuilt launcher images are part of onefile: packing needs no
 compiler, no Windows and no Wine. A CMake package provides the function
 add_onefile_launcher() to projects that find_package(onefile).
CONTROL
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
find "$stage" -exec touch -h -d "@$epoch" {} +
deb=$out/onefile_${version}_amd64.deb
# One compressor thread: the output does not then depend on the processors.
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$stage" "$deb.tmp" >/dev/null
mv "$deb.tmp" "$deb"

# The Windows archive: the program, the README and the licence texts.
zip=$out/onefile-${version}-win64.zip
top=onefile-${version}-win64
python3 "$root/packaging/make_zip.py" "$zip" "$epoch" \
  "$top/onefile.exe=$build/tools/onefile/onefile.exe" \
  "$top/README.md=$root/README.md" \
  "$top/COPYRIGHT.txt=$root/packaging/copyright"
rm -rf "$work"
echo "$deb"
echo "$zip"
