#!/usr/bin/env bash
# Tests of payload_writer.exe under Wine: round trips checked against an
# independent encoding of the tree (python3) and the host's zstd, the frame
# header, --list on good and damaged payloads, and every refusal (non-zero
# exit, one message naming the path, no output or temporary file left).
#
# usage: test_payload_writer.sh PAYLOAD_WRITER_EXE SCRATCH_DIR
# WINE_RUN: command that runs a Windows program (default "wine"); a CMake
# list (';'-separated) is accepted.
#
# What Wine 8 shows of Linux names, found with FindFirstFileW: names come
# back as they are on disk, decoded from UTF-8, with no mapping of <>:"|?*
# or '\' (a file "a:b" lists as "a:b", "a\b" as one name holding a
# backslash), control characters kept, invalid UTF-8 as U+FFFD. A symlink
# to a directory lists as a directory with FILE_ATTRIBUTE_REPARSE_POINT; a
# symlink to a file lists as that file and reads through it; a dangling
# symlink is not listed at all; a FIFO lists as a file whose handle has
# FILE_TYPE_PIPE. The cases below rely on that.
set -u

if [ $# -ne 2 ] || [ -z "$2" ] || [ "$2" = / ]; then
  echo "usage: $0 PAYLOAD_WRITER_EXE SCRATCH_DIR" >&2
  exit 2
fi
exe=$1
scratch=$2
IFS=' ' read -r -a runner <<< "${WINE_RUN:-wine}"
[ "${#runner[@]}" -eq 1 ] && IFS=';' read -r -a runner <<< "${runner[0]}"

rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)

passed=0
failed=0
skipped=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }
skip() { skipped=$((skipped + 1)); echo "skip: $*"; }

# Runs the writer; sets rc, and leaves its output in $scratch/stdout, stderr.
pw() {
  "${runner[@]}" "$exe" "$@" >"$scratch/stdout" 2>"$scratch/stderr"
  rc=$?
}

helper=$scratch/helper.py
cat > "$helper" <<'PY'
import array, os, struct, subprocess, sys

def units(name):
    return array.array('H', name.encode('utf-16-le')).tolist()

def tree_files(d, rel=''):
    for name in sorted(os.listdir(d), key=units):
        r = rel + '\\' + name if rel else name
        p = os.path.join(d, name)
        if os.path.isdir(p) and not os.path.islink(p):
            yield from tree_files(p, r)
        elif os.path.isfile(p):
            yield r

def entry(name, data):
    return name.encode('utf-16-le') + b'\0\0' + struct.pack('<Q', len(data)) + data

def expect(root, module, stream_out, listing_out):
    module = module.replace('/', '\\')
    names = [module] + [n for n in tree_files(root) if n != module]
    with open(stream_out, 'wb') as s, open(listing_out, 'w', encoding='utf-8', newline='\n') as l:
        for n in names:
            data = open(os.path.join(root, *n.split('\\')), 'rb').read()
            s.write(entry(n, data))
            l.write('%d\t%s\n' % (len(data), n))
        s.write(b'\0\0')

def split(payload, frame_out):
    d = open(payload, 'rb').read()
    if d[:3] != b'ZEV' or d[-12:-8] != b'\0\0\0\0' or struct.unpack('<Q', d[-8:])[0] != len(d) - 8:
        sys.exit('bad magic or trailer')
    open(frame_out, 'wb').write(d[3:-12])

def header(frame):
    d = open(frame, 'rb').read(6)
    if d[:4] != b'\x28\xb5\x2f\xfd':
        sys.exit('not a zstd frame')
    fhd, wd = d[4], d[5]
    single = (fhd >> 5) & 1
    wlog = -1 if single else 10 + (wd >> 3)
    print('fcs=%d single=%d checksum=%d dictid=%d window_log=%d mantissa=%d' %
          (fhd >> 6, single, (fhd >> 2) & 1, fhd & 3, wlog, wd & 7))

def wrap(frame_bytes):
    body = b'ZEV' + frame_bytes + b'\0\0\0\0'
    return body + struct.pack('<Q', len(body))

def zstd(data, *args):
    return subprocess.run(['zstd', '-q', '-c'] + list(args), input=data, check=True,
                          stdout=subprocess.PIPE).stdout

def craft(kind, good_payload, out):
    g = open(good_payload, 'rb').read()
    frame = g[3:-12]
    one = entry('app.exe', b'hello')
    if kind == 'magic':            d = b'ZEW' + g[3:]
    elif kind == 'trailer_count':  d = g[:-8] + struct.pack('<Q', len(g) - 7)
    elif kind == 'trailer_zero':   d = g[:-12] + b'\1\0\0\0' + g[-8:]
    elif kind == 'short':          d = b'ZEV' + b'\0' * 11
    elif kind == 'cut_frame':      d = wrap(frame[:-40])
    elif kind == 'after_frame':    d = wrap(frame + b'xx')
    elif kind == 'two_frames':     d = wrap(frame + frame)
    elif kind == 'no_end_marker':  d = wrap(zstd(one))
    elif kind == 'after_marker':   d = wrap(zstd(one + b'\0\0' + b'junk'))
    elif kind == 'short_content':  d = wrap(zstd(one[:-2]))
    elif kind == 'long_name':      d = wrap(zstd(entry('n' * 1024, b'') + b'\0\0'))
    elif kind == 'flip_byte':      # inside stored random data: only a checksum sees it
        b = bytearray(g); b[len(b) // 2] ^= 0x55; d = bytes(b)
    else: sys.exit('unknown kind ' + kind)
    open(out, 'wb').write(d)

cmd = sys.argv[1]
if cmd == 'expect': expect(*sys.argv[2:6])
elif cmd == 'split': split(*sys.argv[2:4])
elif cmd == 'header': header(sys.argv[2])
elif cmd == 'craft': craft(*sys.argv[2:5])
PY

# --- round trips ------------------------------------------------------------

# check_round_trip LABEL APP_DIR MODULE [writer options...]: packs APP_DIR and
# compares the decoded entry stream and --list with the independent encoding.
# Leaves the payload in $scratch/rt.bin and the frame in $scratch/rt.zst.
check_round_trip() {
  local label=$1 app=$2 module=$3
  shift 3
  local out=$scratch/rt_out
  rm -rf "$out" && mkdir -p "$out"
  echo stale > "$out/payload.bin"
  pw --quiet "$@" -o "$out/payload.bin" "$app" "$module"
  if [ $rc -ne 0 ] || [ -s "$scratch/stdout" ] || [ -s "$scratch/stderr" ]; then
    fail "$label: exit $rc, or output with --quiet: $(cat "$scratch/stderr")"
    return 1
  fi
  if [ "$(ls -A "$out")" != payload.bin ]; then
    fail "$label: output dir holds $(ls -A "$out" | tr '\n' ' ')"
    return 1
  fi
  cp "$out/payload.bin" "$scratch/rt.bin"
  python3 "$helper" expect "$app" "$module" "$scratch/expect.stream" "$scratch/expect.list" &&
    python3 "$helper" split "$scratch/rt.bin" "$scratch/rt.zst" || { fail "$label: magic or trailer"; return 1; }
  if ! zstd -q -d -c "$scratch/rt.zst" > "$scratch/got.stream" 2>"$scratch/zstd.err" ||
     ! cmp -s "$scratch/expect.stream" "$scratch/got.stream"; then
    fail "$label: decoded entry stream differs from the tree $(cat "$scratch/zstd.err")"
    return 1
  fi
  pw --list "$scratch/rt.bin"
  if [ $rc -ne 0 ] || ! cmp -s "$scratch/expect.list" "$scratch/stdout"; then
    fail "$label: --list (exit $rc) differs: $(diff "$scratch/expect.list" "$scratch/stdout" | head -5)"
    return 1
  fi
  pass
}

t=$scratch/tree/app
mkdir -p "$t/bin" "$t/data/deeper/x" "$t/empty_dir/inner" "$t/uni"
head -c 70000 /dev/urandom > "$t/bin/app.exe"
echo first > "$t/a_first.txt"              # sorts before the module's directory
: > "$t/empty"
head -c 131072 /dev/urandom > "$t/data/b131072"
head -c 131073 /dev/urandom > "$t/data/c131073"
printf 'deep' > "$t/data/deeper/x/y.txt"
echo h > "$t/.hidden"
echo Z > "$t/Zeta"                          # unit order: 'Z' before 'a'
# Unit order differs from code point order for the emoji (D83D DE00 < FF5E).
for n in $'\xc3\xbf' $'\xc4\x80' $'\xf0\x9f\x98\x80' $'\xef\xbd\x9e'; do echo "$n" > "$t/uni/$n"; done

check_round_trip "small tree, default level" "$t" bin/app.exe
first=$scratch/first.bin; cp "$scratch/rt.bin" "$first"

python3 "$helper" header "$scratch/rt.zst" > "$scratch/header"
zstd -lv "$scratch/rt.zst" > "$scratch/lv" 2>&1
if grep -qx 'fcs=0 single=0 checksum=0 dictid=0 window_log=27 mantissa=0' "$scratch/header" &&
   grep -q 'Window Size: 128 MiB' "$scratch/lv" && grep -q 'Check: None' "$scratch/lv" &&
   ! grep -q 'Decompressed Size' "$scratch/lv"; then pass
else fail "frame header: $(cat "$scratch/header") / $(tr '\n' ' ' < "$scratch/lv")"; fi

# Same tree, same bytes.
pw --quiet -o "$scratch/again.bin" "$t" bin/app.exe
if [ $rc -eq 0 ] && cmp -s "$first" "$scratch/again.bin"; then pass; else fail "second run gives other bytes"; fi

for level in 1 -5 22; do
  check_round_trip "level $level" "$t" bin/app.exe --level "$level"
done

if check_round_trip "--checksum" "$t" bin/app.exe --checksum; then
  python3 "$helper" header "$scratch/rt.zst" > "$scratch/header"
  zstd -lv "$scratch/rt.zst" > "$scratch/lv" 2>&1
  if grep -q 'checksum=1 dictid=0 window_log=27' "$scratch/header" && grep -q 'Check: XXH64' "$scratch/lv"; then pass
  else fail "--checksum header: $(cat "$scratch/header") / $(grep Check "$scratch/lv")"; fi
  cp "$scratch/rt.bin" "$scratch/checksummed.bin"
fi

# The module spelled in another case is the file on disk, written once.
pw --quiet -o "$scratch/case.bin" "$t" BIN/APP.EXE
pw --list "$scratch/case.bin"
if [ "$(head -n 1 "$scratch/stdout")" = $'70000\tbin\\app.exe' ] &&
   [ "$(grep -c 'app.exe' "$scratch/stdout")" = 1 ]; then pass
else fail "module in another case: $(head -n 3 "$scratch/stdout" | tr '\n' ' ') $(cat "$scratch/stderr")"; fi

# Without --quiet: a summary on stdout, nothing on stderr (not a terminal).
pw -o "$scratch/loud.bin" "$t" bin/app.exe
if [ $rc -eq 0 ] && [ "$(wc -l < "$scratch/stdout")" = 1 ] && grep -q '12 files' "$scratch/stdout" &&
   [ ! -s "$scratch/stderr" ]; then pass
else fail "summary line: $(cat "$scratch/stdout" "$scratch/stderr")"; fi

# Names of exactly 1023 units fit; 1024 is refused below.
long=$scratch/long1023/app
c250() { printf "$1%.0s" $(seq 250); }
deep="$(c250 a)/$(c250 b)/$(c250 c)/$(c250 d)"   # 1003 units with separators
mkdir -p "$long/$deep"
echo m > "$long/m.exe"
echo x > "$long/$deep/$(printf 'f%.0s' $(seq 19))"
check_round_trip "1023-unit name" "$long" m.exe

# Over 4 GiB of input (a sparse file), through a pipe: sizes are 64-bit and
# no progress line is written.
big=$scratch/big/app
mkdir -p "$big"
echo m > "$big/m.exe"
truncate -s 5G "$big/big.bin"
pw --level 1 -o "$scratch/big.bin" "$big" m.exe
big_rc=$rc; big_err=$(cat "$scratch/stderr")
pw --list "$scratch/big.bin"
if [ $big_rc -eq 0 ] && [ -z "$big_err" ] && grep -qx $'5368709120\tbig.bin' "$scratch/stdout"; then pass
else fail "5 GiB file: exit $big_rc, stderr '$big_err', list $(cat "$scratch/stdout" "$scratch/stderr")"; fi
rm -f "$big/big.bin" "$scratch/big.bin"

# On a terminal (a pty from script(1)) a large input shows the progress line.
if command -v script >/dev/null; then
  truncate -s 200M "$big/big.bin"
  cmd=$(printf '%q ' "${runner[@]}" "$exe" --level 1 -o "$scratch/tty.bin" "$big" m.exe)
  script -qec "$cmd" /dev/null < /dev/null > "$scratch/tty.out" 2>&1
  if grep -q 'packing: .* MiB, .* files' "$scratch/tty.out" && grep -q '2 files, 209715202 bytes in' "$scratch/tty.out"; then pass
  else fail "progress on a terminal: $(tr '\r' '\n' < "$scratch/tty.out" | tail -3)"; fi
  rm -f "$big/big.bin" "$scratch/tty.bin"
else skip "no script(1) for a terminal"; fi

# The payload limit is exact: the payload's own size passes, one less stops.
size=$(stat -c %s "$first")
pw --quiet --max-payload-bytes "$size" -o "$scratch/limit.bin" "$t" bin/app.exe
if [ $rc -eq 0 ] && cmp -s "$first" "$scratch/limit.bin"; then pass; else fail "payload of exactly the limit refused"; fi

# --- refusals ---------------------------------------------------------------

# mkapp NAME: a fresh small valid tree; prints its path.
mkapp() {
  local d=$scratch/refuse/$1
  mkdir -p "$d/sub"
  echo module > "$d/app.exe"
  echo ok > "$d/sub/ok.txt"
  echo "$d"
}

# refuse LABEL RC PATH_FRAGMENT ARGS...: the run must exit RC, write one line
# on stderr containing PATH_FRAGMENT (usage errors add the usage line), and
# leave the output directory empty: no payload, no temporary file, and for
# errors after the arguments are taken not even the stale earlier payload.
refuse() {
  local label=$1 want=$2 fragment=$3
  shift 3
  local out=$scratch/refuse_out
  rm -rf "$out" && mkdir -p "$out"
  local arg
  for arg in "$@"; do
    [ "$want" = 1 ] && [ "$arg" = "$out/payload.bin" ] && echo stale > "$out/payload.bin"
  done
  pw "$@"
  local lines
  lines=$(wc -l < "$scratch/stderr")
  if [ $rc -ne "$want" ]; then
    fail "$label: exit $rc, expected $want; stderr: $(cat "$scratch/stderr")"
  elif ! grep -qF -- "$fragment" "$scratch/stderr"; then
    fail "$label: message does not name '$fragment': $(cat "$scratch/stderr")"
  elif [ "$want" = 1 ] && [ "$lines" != 1 ]; then
    fail "$label: $lines lines on stderr: $(cat "$scratch/stderr")"
  elif [ -n "$(ls -A "$out")" ]; then
    fail "$label: left $(ls -A "$out" | tr '\n' ' ')"
  else
    pass
  fi
}
o=$scratch/refuse_out/payload.bin

a=$(mkapp base)
refuse "missing app dir"          1 "$scratch/nope"  -o "$o" "$scratch/nope" app.exe
refuse "app dir is a file"        1 "$a/app.exe"     -o "$o" "$a/app.exe" app.exe
refuse "missing module"           1 "nothere.exe"    -o "$o" "$a" nothere.exe
refuse "module is a directory"    1 "sub"            -o "$o" "$a" sub
refuse "module with .."           1 "../base/app.exe" -o "$o" "$a/sub" ../base/app.exe
refuse "module with ."            1 "./app.exe"      -o "$o" "$a" ./app.exe
refuse "absolute module"          1 "$a/app.exe"     -o "$o" "$a" "$a/app.exe"
refuse "module with backslash root" 1 '\app.exe'     -o "$o" "$a" '\app.exe'
refuse "module with drive letter" 1 'C:\x\app.exe'   -o "$o" "$a" 'C:\x\app.exe'
refuse "module, empty component"  1 "sub//ok.txt"    -o "$o" "$a" sub//ok.txt
refuse "module, forbidden char"   1 "a*b.exe"        -o "$o" "$a" 'a*b.exe'
refuse "output dir missing"       1 "$scratch/no_dir/p.bin" -o "$scratch/no_dir/p.bin" "$a" app.exe
refuse "payload over the limit"   1 "$o"             --max-payload-bytes $((size - 1)) -o "$o" "$t" bin/app.exe

for bad in 'a:b' 'a*b' 'a?b' 'a<b' 'a>b' 'a|b' 'a"b' 'a\b' $'a\x01b' $'a\x1fb' 'dot.' 'space ' 'nul' 'COM1.txt' 'con .log'; do
  d=$(mkapp "name_$(printf %s "$bad" | od -An -tx1 | tr -d ' \n')")
  echo x > "$d/sub/$bad"
  # Control characters are shown as they are; match on the rest.
  refuse "file name '$bad'" 1 "sub/${bad%%[$'\x01'$'\x1f']*}" -o "$o" "$d" app.exe
done

d=$(mkapp case_twins); echo 1 > "$d/sub/Readme.txt"; echo 2 > "$d/sub/README.txt"
refuse "names equal but for case" 1 "sub/README.txt" -o "$o" "$d" app.exe
d=$(mkapp dir_link); ln -s sub "$d/linked"
refuse "directory symlink"        1 "$d/linked"      -o "$o" "$d" app.exe
d=$(mkapp fifo); mkfifo "$d/sub/pipe"
refuse "FIFO"                     1 "sub/pipe"       -o "$o" "$d" app.exe
d=$(mkapp device); ln -s /dev/zero "$d/sub/zero"
refuse "device (endless /dev/zero)" 1 "sub/zero"     -o "$o" "$d" app.exe
# procfs reports size 0 and then gives data: the file "grew".
d=$(mkapp grew); ln -s /proc/version "$d/sub/grows"
refuse "file grew while read"     1 "sub/grows"      -o "$o" "$d" app.exe
# sysfs reports 4096 bytes and gives fewer: the file "shrank".
sys_file=
for f in /sys/kernel/mm/transparent_hugepage/enabled /sys/kernel/uevent_seqnum /sys/power/state; do
  [ -r "$f" ] && [ "$(stat -L -c %s "$f")" -gt "$(head -c 8192 "$f" | wc -c)" ] && { sys_file=$f; break; }
done
if [ -n "$sys_file" ]; then
  d=$(mkapp shrank); ln -s "$sys_file" "$d/sub/shrinks"
  refuse "file shrank while read" 1 "sub/shrinks"    -o "$o" "$d" app.exe
else skip "no sysfs file that reads shorter than its size"; fi
if [ "$(id -u)" != 0 ]; then
  d=$(mkapp unreadable); echo x > "$d/sub/secret"; chmod 000 "$d/sub/secret"
  refuse "unreadable file" 1 "sub/secret" -o "$o" "$d" app.exe
  d=$(mkapp unlistable); mkdir "$d/sub/closed"; echo x > "$d/sub/closed/f"; chmod 000 "$d/sub/closed"
  refuse "unlistable directory" 1 "sub/closed" -o "$o" "$d" app.exe
  chmod 755 "$d/sub/closed"
else skip "unreadable file and directory: root reads everything"; fi

d=$scratch/refuse/long1024/app
mkdir -p "$d/$deep"; echo m > "$d/m.exe"
long_name=$(printf 'f%.0s' $(seq 20))
echo x > "$d/$deep/$long_name"
refuse "1024-unit name"           1 "$long_name"     -o "$o" "$d" m.exe

refuse "no arguments"             2 "usage"
refuse "level 0"                  2 "--level"        --level 0 -o "$o" "$a" app.exe
refuse "level 23"                 2 "--level"        --level 23 -o "$o" "$a" app.exe
refuse "level not a number"       2 "--level"        --level x -o "$o" "$a" app.exe
refuse "unknown option"           2 "--frobnicate"   --frobnicate -o "$o" "$a" app.exe
refuse "no module argument"       2 "MODULE_NAME"    -o "$o" "$a"
refuse "output inside APP_DIR"    2 "$a/sub/p.bin"   -o "$a/sub/p.bin" "$a" app.exe
[ -e "$a/sub/p.bin" ] && fail "output inside APP_DIR was written"

pw --help
if [ $rc -eq 0 ] && grep -q -- '--list PAYLOAD_FILE' "$scratch/stdout"; then pass; else fail "--help"; fi

# --- damaged payloads -------------------------------------------------------

for kind in magic trailer_count trailer_zero short cut_frame after_frame two_frames \
            no_end_marker after_marker short_content long_name; do
  python3 "$helper" craft "$kind" "$first" "$scratch/damaged.bin"
  pw --list "$scratch/damaged.bin"
  if [ $rc -eq 1 ] && grep -q "damaged.bin: damaged payload" "$scratch/stderr"; then pass
  else fail "--list on damaged payload '$kind': exit $rc: $(cat "$scratch/stderr")"; fi
done
if [ -f "$scratch/checksummed.bin" ]; then
  python3 "$helper" craft flip_byte "$scratch/checksummed.bin" "$scratch/damaged.bin"
  pw --list "$scratch/damaged.bin"
  if [ $rc -eq 1 ] && grep -q "checksum" "$scratch/stderr"; then pass
  else fail "--list on a flipped byte with a checksum: exit $rc: $(cat "$scratch/stderr")"; fi
fi
pw --list "$scratch/missing.bin"
if [ $rc -eq 1 ] && grep -q "missing.bin" "$scratch/stderr"; then pass; else fail "--list on a missing file"; fi

echo "payload_writer: $passed passed, $failed failed, $skipped skipped"
[ $failed -eq 0 ]
