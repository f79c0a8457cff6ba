#!/usr/bin/env python3
"""Payload fuzzer: damaged payloads through the launcher's real extraction.

    python3 fuzz/fuzz_payloads.py --cases 10000 --seed 1
    python3 fuzz/fuzz_payloads.py --replay 1000042

Starts from valid payloads of several shapes and derives damaged ones from
the seed: bit flips, overwritten runs, truncation at every kind of boundary
of the zstd frame, bytes inserted or removed, rewritten block and frame
headers, other magics and trailers, and entry sequences rewritten before
recompression (sizes, names of every awkward kind, end markers, clashes).
Case i of seed s has the case seed s * 1000000 + i, from which alone it is
made again by --replay.

Every case runs in a process of its own under Wine (fuzz_runner.exe, which
reruns itself per case; several runners work in parallel). A case passes when
it ends with exit code 0, or 2 and exactly one of the launcher's messages on
its stream, or the abnormal-termination status 3 with no output and its
reason on the debugger channel (each case runs with Wine's channel for
debug strings on; the summary counts abnormal ends by reason); when it
takes less than the time bound; when nothing appears in the sandbox outside
its own target directory, nor in the Temp directory the case is given (a
private one inside the sandbox: the shared one holds other tests' files);
and, where
the case's outcome is known beforehand (a model of the entry walk for
payloads with plain names, or a damage that leaves the entries intact), when
it ends that way with exactly the expected files.

Exit status 0 when every case passed, 1 otherwise. --summary-json writes the
figures for other programs."""

import argparse
import collections
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
os.environ.setdefault("ONEFILE_E2E_CONFIG", os.path.join(ROOT, "build", "win", "tests", "kit", "config.json"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)

import debug_channel  # noqa: E402
import harness  # noqa: E402
import payloads  # noqa: E402
from fixtures import all_fixtures  # noqa: E402

CONFIG = harness.CONFIG
SEED_STRIDE = 1000000
CHAIN = ["1", "2", "3", "4", "5", "6"]  # target dirs sit 7 levels below the sandbox root
WINDOW = 131072

STDOUT_MESSAGES = {
    "Error, couldn't find attached data header.": "header",
    "Error, couldn't allocate memory.": "memory",
    "Error, couldn't decode attached data.": "decode",
}
ACCEPTED = {"ok", "header", "memory", "decode", "open_fail", "unpack", "access", "abort"}


# ---------------------------------------------------------------- baselines

def mixed_bytes(size, seed):
    """Content that compresses into every kind of block: random runs, text,
    zero runs."""
    rng = random.Random(seed)
    text = b"This program cannot be run in DOS mode.\r\n$ run_code section .text .rdata "
    out = bytearray()
    while len(out) < size:
        kind = rng.randrange(3)
        n = rng.randint(16, 900)
        if kind == 0:
            out += rng.getrandbits(8 * n).to_bytes(n, "little")
        elif kind == 1:
            out += (text * (n // len(text) + 1))[:n]
        else:
            out += bytes(n)
    return bytes(out[:size])


def small_dll(size, seed):
    body = mixed_bytes(size - 64, seed)
    return b"MZ\x90\x00\x03" + bytes(59) + body


def _entry_len(name, size):
    return len(name.encode("utf-16-le")) + 2 + 8 + size


def tree_files():
    """Sub-directories, empty files, 32768/32769-byte files, a size field and
    a name unit that straddle output windows."""
    files = [("app.dll", small_dll(8192, 11)), ("lib\\empty.txt", b"")]
    offset = sum(_entry_len(n, len(c)) for n, c in files)
    filler_name, big_name = "lib\\sub\\deep\\filler.bin", "lib\\big.bin"
    # big.bin's 8-byte size starts 3 bytes before the first window's end.
    size_field = offset + _entry_len(filler_name, 0) + len(big_name.encode("utf-16-le")) + 2
    files.append((filler_name, mixed_bytes(WINDOW - 3 - size_field, 12)))
    files.append((big_name, mixed_bytes(WINDOW + 1000, 13)))
    files += [("res\\exact.bin", mixed_bytes(32768, 14)), ("res\\plus1.bin", mixed_bytes(32769, 15))]
    offset = sum(_entry_len(n, len(c)) for n, c in files)
    pad_name = "res\\pad.bin"
    # The next name's first unit has one byte in each of two windows.
    files.append((pad_name, mixed_bytes(2 * WINDOW - 1 - offset - _entry_len(pad_name, 0), 16)))
    files += [("res\\empty2", b""), ("z.txt", b"end of tree\r\n")]
    return files


def baselines():
    return [
        Baseline("dll", [("app.dll", small_dll(24576, 1))], False),
        Baseline("tree", tree_files(), False),
        Baseline("checksum", [("app.dll", small_dll(6000, 3)), ("data\\cross.bin", mixed_bytes(140000, 4)),
                              ("data\\empty", b""), ("notes.txt", b"checked\r\n")], True),
        Baseline("marker_only", [], False),
    ]


class Baseline:
    def __init__(self, name, files, checksum):
        self.name, self.files, self.checksum = name, files, checksum
        self.entries = [[n.encode("utf-16-le"), len(c), c] for n, c in files]
        self.stream = payloads.entries(files)
        self._frames = {}
        self._lock = threading.Lock()

    def frame(self, level):
        with self._lock:
            if level not in self._frames:
                self._frames[level] = payloads.compress(self.stream, checksum=self.checksum, level=level)
            return self._frames[level]


# ---------------------------------------------------------- the entry model

DEVICE_STEMS = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"} | \
    {"com%d" % i for i in range(10)} | {"lpt%d" % i for i in range(10)}
PLAIN_UNITS = set(map(ord, "abcdefghijklmnopqrstuvwxyz0123456789_-."))


def plain_name(units):
    """Names whose meaning no file system quirk changes."""
    if not units or any(u not in PLAIN_UNITS and u != 0x5C for u in units):
        return False
    for part in "".join(map(chr, units)).split("\\"):
        if not part or part.endswith(".") or len(part) > 200 or set(part) == {"."}:
            return False
        if part.split(".")[0] in DEVICE_STEMS:
            return False
    return True


def model(stream, target_len):
    """What the launcher's entry walk does with this decompressed stream:
    ("ok", files) | ("decode",) | ("abort",) | ("open_fail",), or None when a
    name is not plain (then only the general checks apply)."""
    pos, first = 0, True
    files, dirs = {}, set()
    while True:
        units = []
        while True:
            if pos + 2 > len(stream):
                return ("decode",)
            unit = stream[pos] | stream[pos + 1] << 8
            pos += 2
            if unit == 0:
                break
            # The name's buffer holds 1023 units and its zero: a 1024th unit
            # other than zero ends the run there, whatever comes after it
            # (the stream's end included).
            if len(units) == 1023:
                return ("abort",)
            units.append(unit)
        if not units:
            return ("ok", files)
        if any(u in (0x2E, 0x2F) for u in units) and not plain_name(units):
            return None  # dots and slashes: what the file system makes of them is not modelled
        if target_len + 1 + len(units) > 4095 or (first and target_len + 1 + len(units) > 1023):
            return ("abort",)
        first = False
        if pos + 8 > len(stream):
            return ("decode",)
        size = struct.unpack_from("<Q", stream, pos)[0]
        pos += 8
        if not plain_name(units):
            return None
        name = "".join(map(chr, units))
        parts = name.split("\\")
        for i in range(1, len(parts)):
            prefix = "\\".join(parts[:i])
            if prefix in files:
                return ("open_fail",)
            dirs.add(prefix)
        # Files are created new: a name met before, as a file or as a
        # directory, cannot be opened.
        if name in dirs or name in files:
            return ("open_fail",)
        if pos + size > len(stream):
            return ("decode",)
        files[name] = stream[pos:pos + size]
        pos += size


def tree_of(files):
    """{"files": {name: (size, sha256)}, "dirs": {name}} for final contents."""
    items = files.items() if isinstance(files, dict) else files
    final = dict(items)
    dirs = set()
    for name in final:
        parts = name.split("\\")
        dirs.update("\\".join(parts[:i]) for i in range(1, len(parts)))
    return {"files": {n: (len(c), hashlib.sha256(c).hexdigest()) for n, c in final.items()}, "dirs": dirs}


# ---------------------------------------------------------- frame structure

def parse_frame(frame):
    """Offsets in a zstd frame: header end, blocks (header start, content
    start, end, type, last), checksum flag and frame end. None if it is not
    a standard frame."""
    if len(frame) < 6 or frame[:4] != b"\x28\xb5\x2f\xfd":
        return None
    fhd = frame[4]
    single, checksum, dict_flag, fcs_flag = fhd >> 5 & 1, fhd >> 2 & 1, fhd & 3, fhd >> 6
    pos = 5
    window_pos = None
    if not single:
        window_pos, pos = pos, pos + 1
    pos += (0, 1, 2, 4)[dict_flag] + ((1 if single else 0), 2, 4, 8)[fcs_flag]
    info = {"header_end": pos, "window_pos": window_pos, "checksum": checksum, "blocks": []}
    while pos + 3 <= len(frame):
        header = int.from_bytes(frame[pos:pos + 3], "little")
        last, kind, size = header & 1, header >> 1 & 3, header >> 3
        end = pos + 3 + (1 if kind == 1 else size)
        info["blocks"].append((pos, pos + 3, end, kind, last))
        pos = end
        if last:
            break
    info["last_block_end"] = pos
    info["end"] = pos + (4 if checksum else 0)
    return info


# ----------------------------------------------------------------- mutations

class Case:
    def __init__(self, case_id, seed, description, resource, expect, target_len):
        self.id, self.seed, self.description = case_id, seed, description
        self.resource, self.expect, self.target_len = resource, expect, target_len


def random_bytes(rng, n):
    return rng.getrandbits(8 * n).to_bytes(n, "little") if n else b""


def flip_bits(rng, data, low, high, count):
    data = bytearray(data)
    for _ in range(count):
        position = rng.randrange(low, high)
        data[position] ^= 1 << rng.randrange(8)
    return bytes(data)


class Mutator:
    """One case from one case seed. Byte-level damage works on the resource
    (magic, frame, trailer); entry-level damage rewrites the decompressed
    entry sequence and compresses it again."""

    def __init__(self, bases, target_len):
        self.bases, self.target_len = bases, target_len

    def make(self, case_id, seed):
        rng = random.Random(seed)
        base = rng.choice(self.bases)
        trailer = rng.random() < 0.7
        level = rng.choice([1, 3, 9])
        frame = base.frame(level)
        notes = ["%s level=%d%s" % (base.name, level, "" if trailer else " no-trailer")]
        kinds = [(self.byte_damage, 55), (self.frame_header, 8), (self.magic, 3), (self.trailing, 5),
                 (self.replace_frame, 2), (self.entry_damage, 45)]
        mutate = rng.choices([k for k, _ in kinds], [w for _, w in kinds])[0]
        resource, expect = mutate(rng, base, frame, trailer, level, notes)
        if mutate == self.entry_damage and rng.random() < 0.25:
            info = parse_frame(resource[3:])
            resource, _ = self.byte_damage(rng, base, resource[3:], False, level, notes, info=info,
                                           prefix=resource[:3])
            expect = None
        return Case(case_id, seed, "; ".join(notes), resource, expect, self.target_len)

    # -- byte-level damage

    def byte_damage(self, rng, base, frame, trailer, level, notes, info=None, prefix=b"ZEV"):
        resource = payloads.payload(frame=frame, trailer=trailer, magic=prefix)
        info = info if info is not None else parse_frame(frame)
        tree = tree_of(base.files)
        start, end = 3, 3 + len(frame)
        kind = rng.choices(["bit_flip", "header_flip", "overwrite", "truncate", "insert", "remove", "block_header"],
                           [20, 6, 8, 12, 6, 6, 6])[0]
        if kind == "bit_flip":
            count = rng.choice([1, 1, 1, 2, 3, 8])
            flipped = flip_bits(rng, resource, start, end, count)
            notes.append("bit_flip x%d" % count)
            changed = [i for i in range(start, end) if flipped[i] != resource[i]]
            return flipped, self._intact_if_ok(base, info, changed, tree)
        if kind == "header_flip" and info:
            high = min(end, 3 + info["header_end"] + 3)
            notes.append("header_flip")
            return flip_bits(rng, resource, 3, high, rng.choice([1, 2])), None
        if kind == "overwrite":
            at = rng.randrange(start, end)
            n = rng.choice([1, 2, 4, 16, 64, 4096])
            filler = rng.choice(["random", "zero", "ff", "repeat"])
            data = {"random": random_bytes(rng, n), "zero": bytes(n), "ff": b"\xff" * n,
                    "repeat": bytes([resource[at]]) * n}[filler]
            notes.append("overwrite at=%d n=%d %s" % (at, n, filler))
            return resource[:at] + data + resource[at + n:], None
        if kind == "truncate":
            return self._truncate(rng, resource, frame, info, tree, notes)
        if kind in ("insert", "remove"):
            at = rng.choice(self._boundaries(info, len(frame)) + [rng.randrange(start, end)] * 4)
            at = max(3, min(at, len(resource)))
            n = rng.choice([1, 2, 3, 4, 8, 16])
            if kind == "insert":
                notes.append("insert at=%d n=%d" % (at, n))
                return resource[:at] + random_bytes(rng, n) + resource[at:], None
            notes.append("remove at=%d n=%d" % (at, n))
            return resource[:at] + resource[at + n:], None
        if info and info["blocks"]:
            block = rng.choice(info["blocks"])
            at = 3 + block[0]
            header = int.from_bytes(resource[at:at + 3], "little")
            change = rng.choice(["reserved", "huge", "grow", "shrink", "last", "raw_to_rle", "rle_to_raw"])
            size = header >> 3
            new = {"reserved": header | 6, "huge": header | (0x1FFFFF << 3),
                   "grow": (header & 7) | ((size + rng.randint(1, 300)) & 0x1FFFFF) << 3,
                   "shrink": (header & 7) | max(0, size - rng.randint(1, 300)) << 3,
                   "last": header ^ 1, "raw_to_rle": (header & ~6) | 2, "rle_to_raw": header & ~6}[change]
            notes.append("block_header %s at=%d" % (change, at))
            damaged = resource[:at] + (new & 0xFFFFFF).to_bytes(3, "little") + resource[at + 3:]
            return damaged, ("fail",) if change == "reserved" else None
        notes.append("bit_flip x1")
        return flip_bits(rng, resource, start, end, 1), None

    def _intact_if_ok(self, base, info, changed, tree):
        """A checksum guards the content: damage inside block contents that
        still decodes must give back the original files."""
        if not base.checksum or not info or not changed:
            return None
        for position in changed:
            offset = position - 3
            if not any(content <= offset < block_end for _, content, block_end, _, _ in info["blocks"]):
                return None
        return ("intact_if_ok", tree)

    def _boundaries(self, info, frame_len):
        cuts = [0, 1, 2, 3, 4, 5, 6, 7]
        if info:
            cuts += [3 + info["header_end"] - 1, 3 + info["header_end"]]
            for header, content, end, _, _ in info["blocks"]:
                cuts += [3 + header, 3 + header + 1, 3 + header + 2, 3 + content, 3 + (content + end) // 2,
                         3 + end - 1, 3 + end]
            if info["checksum"]:
                cuts += [3 + info["end"] - 4, 3 + info["end"] - 2, 3 + info["end"] - 1]
        cuts += [3 + frame_len, 3 + frame_len + 2, 3 + frame_len + 4, 3 + frame_len + 15]
        return cuts

    def _truncate(self, rng, resource, frame, info, tree, notes):
        cut = min(rng.choice(self._boundaries(info, len(frame))), len(resource))
        notes.append("truncate at=%d of %d" % (cut, len(resource)))
        damaged = resource[:cut]
        if cut < 3:
            return damaged, ("outcome", "header")
        if info is None:
            return damaged, None
        if cut < 3 + info["last_block_end"]:
            return damaged, ("fail",)  # the end marker is the last block's last two bytes
        if cut < 3 + info["end"]:
            return damaged, ("intact_if_ok", tree)
        return damaged, ("tree", tree)

    # -- frame header damage

    def frame_header(self, rng, base, frame, trailer, level, notes):
        info = parse_frame(frame)
        tree = tree_of(base.files)
        change = rng.choice(["window_over", "window_small", "window_fits", "dictionary", "checksum_on",
                             "checksum_off", "content_size_right", "content_size_wrong", "skippable_before"])
        notes.append("frame_header %s" % change)
        fhd, wpos = frame[4], info["window_pos"]
        if wpos is None:
            notes.append("no window descriptor, bit_flip x1")
            return flip_bits(rng, payloads.payload(frame=frame, trailer=trailer), 3, 3 + len(frame), 1), None
        expect = None
        if change.startswith("window_"):
            if change == "window_over":
                descriptor = rng.choice([(17 << 3) | rng.randint(1, 7), rng.randint(18, 31) << 3])
                expect = ("outcome", "decode")
            elif change == "window_fits":
                descriptor = rng.randint(max(0, len(base.stream).bit_length() - 10), 16) << 3
                descriptor = max(descriptor, 7 << 3)  # at least one full block
                expect = ("tree", tree)
            else:
                descriptor = rng.randint(0, 6) << 3 | rng.randint(0, 7)
            frame = frame[:wpos] + bytes([descriptor]) + frame[wpos + 1:]
        elif change == "dictionary":
            frame = frame[:4] + bytes([(fhd & ~3) | 1]) + frame[5:wpos + 1] + bytes([rng.randint(1, 255)]) + \
                frame[wpos + 1:]
            expect = ("outcome", "decode")
        elif change == "checksum_on":
            frame = frame[:4] + bytes([fhd | 4]) + frame[5:]
        elif change == "checksum_off":
            # The checksum then stands after the frame, where nothing reads.
            frame = frame[:4] + bytes([fhd & ~4]) + frame[5:]
            expect = ("tree", tree) if info["checksum"] else None
        elif change.startswith("content_size"):
            size = len(base.stream)
            if change == "content_size_wrong":
                size = rng.choice([0, 1, size - 1, size + 1, size * 2, 2 ** 32 - 1])
            else:
                expect = ("tree", tree)
            frame = frame[:4] + bytes([(fhd & 0x3F) | 0x80]) + frame[5:wpos + 1] + \
                struct.pack("<I", size & 0xFFFFFFFF) + frame[wpos + 1:]
        else:
            n = rng.choice([0, 1, 100])
            frame = struct.pack("<II", 0x184D2A50 + rng.randrange(16), n) + random_bytes(rng, n) + frame
        return payloads.payload(frame=frame, trailer=trailer), expect

    # -- the three-byte header

    def magic(self, rng, base, frame, trailer, level, notes):
        options = [b"ZVE", b"EZV", b"EVZ", b"VZE", b"VEZ", b"zev", b"ZEW", b"YEV", b"ZFV", b"ZE\0", b"\0EV"]
        choice = rng.choice(options + ["short", "empty_frame", "zero_frame"])
        notes.append("magic %r" % (choice,))
        if choice == "short":
            return b"ZEV"[:rng.randint(0, 2)], ("outcome", "header")
        if choice == "empty_frame":
            return b"ZEV", ("outcome", "decode")
        if choice == "zero_frame":
            return b"ZEV" + bytes(rng.randint(1, 64)), ("outcome", "decode")
        return payloads.payload(frame=frame, trailer=trailer, magic=choice), ("outcome", "header")

    # -- bytes after the frame, never read

    def trailing(self, rng, base, frame, trailer, level, notes):
        choice = rng.choice(["garbage", "wrong_count", "second_frame", "other_frame", "ff_run"])
        notes.append("trailing %s" % choice)
        resource = payloads.payload(frame=frame, trailer=False)
        tail = {"garbage": random_bytes(rng, rng.randint(1, 4096)),
                "wrong_count": struct.pack("<IQ", 0, rng.getrandbits(64)),
                "second_frame": frame,
                "other_frame": payloads.compress(payloads.entries([("other.dll", b"other")])),
                "ff_run": b"\xff" * rng.randint(1, 65536)}[choice]
        return resource + tail, ("tree", tree_of(base.files))

    def replace_frame(self, rng, base, frame, trailer, level, notes):
        choice = rng.choice(["random", "zeros", "skippable_only", "empty_content"])
        notes.append("replace_frame %s" % choice)
        body = {"random": b"\x01" + random_bytes(rng, rng.randint(1, 2000)),
                "zeros": bytes(rng.randint(1, 2000)),
                "skippable_only": struct.pack("<II", 0x184D2A5A, 8) + bytes(8),
                "empty_content": payloads.compress(b"")}[choice]
        return payloads.payload(frame=body, trailer=trailer), ("outcome", "decode")

    # -- entry-level damage, compressed again

    def entry_damage(self, rng, base, frame, trailer, level, notes):
        entries = [list(e) for e in base.entries]
        end, after = b"\0\0", b""
        kind = rng.choices(["size", "name", "structure", "many_dirs", "deep", "window_28"], [8, 14, 8, 1, 1, 1])[0]
        window_log = 27
        if kind == "size" and entries:
            i = rng.randrange(len(entries))
            stream_tail = sum(len(e[0]) + 10 + e[1] for e in entries[i + 1:]) + 2
            old = entries[i][1]
            remaining = old + stream_tail
            new = rng.choice([0, 1, old - 1, old + 1, old + 2, remaining, remaining - 1, remaining - 2,
                              remaining + 1, 2 ** 31, 2 ** 32, 2 ** 32 + old, 2 ** 63, 2 ** 64 - 1, 2 ** 64 - 2,
                              rng.getrandbits(64)]) % 2 ** 64
            entries[i][1] = new
            notes.append("size entry=%d %d->%d" % (i, old, new))
        elif kind == "name":
            name, where = self._name(rng)
            notes.append("name %s %r" % (where, name[:80] if isinstance(name, bytes) else name[:80]))
            raw = name if isinstance(name, bytes) else name.encode("utf-16-le", "surrogatepass")
            if where == "unterminated":
                body = self._serialize(entries[:1], b"", b"") + raw
                return self._compress(body, base, trailer, level, 27, notes)
            content = b"named"
            if where == "first" or not entries:
                entries.insert(0, [raw, len(content), content])
            elif where == "replace" and len(entries) > 1:
                i = rng.randrange(1, len(entries))
                entries[i][0] = raw
            else:
                entries.insert(rng.randint(1, len(entries)), [raw, len(content), content])
        elif kind == "structure":
            choice = rng.choice(["early_end", "no_end", "half_end", "after_end", "duplicate", "file_then_dir",
                                 "dir_then_file", "swap", "drop", "odd_byte", "empty"])
            notes.append("structure %s" % choice)
            if choice == "early_end" and entries:
                entries = entries[:rng.randrange(len(entries))]
                after = self._serialize(base.entries[len(entries):], b"", b"")
            elif choice == "no_end":
                end = b""
            elif choice == "half_end":
                end = b"\0"
            elif choice == "after_end":
                after = random_bytes(rng, rng.randint(1, 1000))
            elif choice == "duplicate" and entries:
                again = list(rng.choice(entries))
                again[2] = b"again " + random_bytes(rng, rng.randint(0, 40))
                again[1] = len(again[2])
                entries.append(again)
            elif choice in ("file_then_dir", "dir_then_file"):
                pair = [[b"c\0l\0a\0s\0h\0", 1, b"f"], [b"c\0l\0a\0s\0h\0\\\0x\0", 1, b"d"]]
                entries += pair if choice == "file_then_dir" else pair[::-1]
            elif choice == "swap" and len(entries) > 2:
                i, j = rng.sample(range(1, len(entries)), 2)
                entries[i], entries[j] = entries[j], entries[i]
            elif choice == "drop" and entries:
                del entries[rng.randrange(len(entries))]
            elif choice == "odd_byte":
                after_entries = bytes([rng.randrange(256)])
                return self._compress(self._serialize(entries, b"", b"") + after_entries + b"\0\0", base, trailer,
                                      level, 27, notes)
            elif choice == "empty":
                entries = []
        elif kind == "many_dirs":
            count = rng.choice([1030, 1100])
            entries = entries[:1] + [[("d%04d\\f" % i).encode("utf-16-le"), 1, b"x"] for i in range(count)]
            notes.append("many_dirs %d" % count)
        elif kind == "deep":
            # Each level costs the directory creation a walk of the whole path
            # (about 5 s for 480 levels under Wine), so the depth stays modest.
            depth = rng.choice([100, 200, 300])
            name = "d\\" * depth + "f.txt"
            entries.append([name.encode("utf-16-le"), 4, b"deep"])
            notes.append("deep %d" % depth)
        else:
            window_log = 28
            notes.append("window 2^28")
        body = self._serialize(entries, end, after)
        return self._compress(body, base, trailer, level, window_log, notes)

    def _serialize(self, entries, end, after):
        return b"".join(n + b"\0\0" + struct.pack("<Q", s) + c for n, s, c in entries) + end + after

    def _compress(self, body, base, trailer, level, window_log, notes):
        frame = payloads.compress(body, window_log=window_log, checksum=base.checksum, level=level)
        expect = ("outcome", "decode") if window_log > 27 else None
        if expect is None:
            predicted = model(body, self.target_len)
            if predicted is not None:
                expect = ("tree", tree_of(predicted[1])) if predicted[0] == "ok" else ("outcome", predicted[0])
        return payloads.payload(frame=frame, trailer=trailer), expect

    def _name(self, rng):
        """A name and where it goes: first, replace, insert or unterminated."""
        where = rng.choice(["first", "replace", "insert", "insert"])
        category = rng.choice(["escape", "escape", "backslash", "long", "odd", "plain_deep"])
        k = rng.randint(1, 7)
        if category == "escape":
            name = rng.choice([
                "..\\" * k + "esc.txt", "sub\\" + "..\\" * (k + 1) + "esc.txt", "..", "...", "..\\",
                ". .\\esc.txt", ".. \\esc.txt", "../esc.txt", "..\\/esc.txt", "sub/../../esc.txt",
                "..\\c0000000\\esc.txt", "\\..\\esc.txt", "\\\\..\\esc.txt", "C:\\esc.txt", "C:esc.txt",
                "C:..\\esc.txt", "\\\\?\\C:\\esc.txt", "\\\\.\\C:\\esc.txt", "Z:\\tmp\\esc.txt",
                "\\\\server\\share\\esc.txt", "\\??\\C:\\esc.txt", "..:esc.txt", "..\t\\esc.txt"])
        elif category == "backslash":
            name = rng.choice(["\\x.txt", "\\\\\\x.txt", "a\\\\\\b.txt", "x\\", "\\", "\\\\", "a\\\\",
                               "\\" * rng.randint(1, 1023), "a" + "\\" * rng.randint(2, 500) + "b"])
        elif category == "long":
            first_fit = 1023 - (self.target_len + 1)
            length = rng.choice([1022, 1023, 1024, 1025, 3000, 70000, first_fit, first_fit + 1])
            style = rng.choice(["one", "parts"])
            name = "n" * length if style == "one" else ("abcdefg\\" * (length // 8 + 1))[:length - 1] + "z"
            if rng.random() < 0.2:
                return name.encode("utf-16-le"), "unterminated"
        elif category == "odd":
            name = rng.choice(["a<b", "a>b", 'a"b', "a|b", "a?b", "a*b", "a:b", "x.", "x ", " x", "\t", "\x01",
                               "a\nb", "\ud800", "\udfff", "x\ud800y", "\uffff", "\ufeff", "\u00e9.txt",
                               "\u65e5\u672c.txt", "CON", "con.txt", "NUL", "sub\\NUL", "nul.dll", "x::$DATA"])
        else:
            name = "sub\\" * rng.randint(1, 60) + "leaf.bin"
        return name, where


# ------------------------------------------------------------ the runner

def built_runner():
    """The build's fuzz_runner.exe (fuzz/CMakeLists.txt), linked against the
    launcher library as the launchers are; refuses one older than the
    library, which would test other code than the launcher's."""
    exe = os.path.join(os.path.dirname(CONFIG["core_lib"]), "fuzz", "fuzz_runner.exe")
    inputs = [CONFIG["core_lib"], os.path.join(HERE, "fuzz_runner.cpp")]
    if not os.path.exists(exe) or os.path.getmtime(exe) < max(os.path.getmtime(p) for p in inputs):
        sys.exit("%s is missing or older than the launcher library: bash scripts/build.sh fuzz_runner" % exe)
    return exe


def classify(code, hung, out, err, abnormal_end=None):
    if hung:
        return "hang"
    if code == 0:
        return "ok" if out.startswith(b"extracted\r\n") and not err else "bad_output"
    if code == 2:
        if not err and out.endswith(b"\r\n") and out.count(b"\r\n") == 1:
            return STDOUT_MESSAGES.get(out[:-2].decode("ascii", "replace"), "bad_output")
        if not out and err.count(b"Error, ") == 1:
            if err.startswith(b"Error, failed to open '"):
                return "open_fail"
            if err.startswith(b"Error, couldn't unpack file to target path. ([Error "):
                return "unpack"
            if err.startswith(b"Error, couldn't prepare access rights for target path. ([Error "):
                return "access"
        return "bad_output"
    if code == 3:
        if out or err:
            return "bad_output"
        # An abnormal end always names its reason first; status 3 without
        # one came from somewhere else (the runtime's abort, a library).
        return "abort" if abnormal_end else "untraced_abort"
    if code in (120, 121, 122):
        return "runner_error"
    return "crash"


def extraction_ms(out):
    lines = out.split(b"\r\n", 2)
    if len(lines) > 1 and lines[1].startswith(b"extract_ms\t"):
        return int(lines[1].split(b"\t")[1])
    return 0


def manifest(out):
    files, dirs = {}, set()
    for line in out.decode("utf-8", "replace").splitlines()[1:]:
        fields = line.split("\t")
        if fields[0] == "file" and len(fields) == 4:
            files[fields[1]] = (int(fields[2]), fields[3])
        elif fields[0] == "dir" and len(fields) == 2:
            dirs.add(fields[1])
    return {"files": files, "dirs": dirs}


def check_expectation(expect, kind, out):
    """None when the outcome fits what the case expects, else a reason."""
    if expect is None:
        return None
    if expect[0] == "outcome":
        return None if kind == expect[1] else "expected %s" % expect[1]
    if expect[0] == "fail":
        return None if kind != "ok" else "expected a refusal"
    if expect[0] == "intact_if_ok" and kind != "ok":
        return None
    if kind != "ok":
        return "expected the files, got %s" % kind
    got = manifest(out)
    want = expect[1]
    if got != want:
        missing = sorted(set(want["files"]) - set(got["files"]))[:3]
        extra = sorted(set(got["files"]) - set(want["files"]))[:3]
        differ = sorted(n for n in set(want["files"]) & set(got["files"]) if want["files"][n] != got["files"][n])[:3]
        return "wrong files: missing %s extra %s differ %s dirs %s/%s" % (
            missing, extra, differ, len(got["dirs"]), len(want["dirs"]))
    return None


class Campaign:
    def __init__(self, work, runner, workers, timeout_ms, keep=False):
        self.work, self.runner, self.workers, self.timeout_ms, self.keep = work, runner, workers, timeout_ms, keep
        self.lock = threading.Lock()
        self.outcomes = collections.Counter()
        self.abnormal_ends = collections.Counter()
        self.failures = []
        self.notes = collections.Counter()
        self.expectations = collections.Counter()
        self.slowest = (0, None)
        self.slowest_extraction = (0, None)
        self.total_ms = 0
        self.ran = 0

    def slot(self, k):
        base = os.path.join(self.work, "w%02d" % k)
        return {"sandbox": os.path.join(base, "sb"), "chain": os.path.join(base, "sb", *CHAIN),
                "io": os.path.join(base, "io")}

    def target_for(self, slot, case_id):
        return os.path.join(slot["chain"], "c%s" % case_id)

    def target_len(self):
        return len(harness.to_windows(self.target_for(self.slot(0), "0" * 7)))

    def run_batch(self, k, cases, template_for=None):
        """Runs cases in slot k; returns {id: (kind, code, ms, out, err)}."""
        slot = self.slot(k)
        shutil.rmtree(slot["sandbox"], ignore_errors=True)
        shutil.rmtree(slot["io"], ignore_errors=True)
        os.makedirs(slot["chain"])
        os.makedirs(slot["io"])
        lines = []
        for case in cases:
            stem = os.path.join(slot["io"], str(case.id))
            with open(stem + ".payload", "wb") as f:
                f.write(case.resource)
            fields = [str(case.id), harness.to_windows(stem + ".payload"),
                      harness.to_windows(self.target_for(slot, case.id)),
                      harness.to_windows(stem + ".out"), harness.to_windows(stem + ".err")]
            if template_for is not None:
                fields.append(template_for(slot, case))
            lines.append("\t".join(fields))
        list_file = os.path.join(slot["io"], "list.txt")
        results_file = os.path.join(slot["io"], "results.txt")
        with open(list_file, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        env = harness.wine_env({"ONEFILE_FUZZ_TIMEOUT_MS": str(self.timeout_ms),
                                "WINEDEBUG": debug_channel.WINEDEBUG})
        bound = len(cases) * (self.timeout_ms / 1000 + 5) + 60
        runner_trouble = ""
        runner_err = b""
        try:
            p = subprocess.run(["wine", self.runner, "--batch", harness.to_windows(list_file),
                                harness.to_windows(results_file), harness.to_windows(slot["sandbox"])], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, timeout=bound)
            runner_err = p.stderr
            if p.returncode != 0:
                runner_trouble = "runner exit %d: %r" % (p.returncode, p.stderr[-500:])
        except subprocess.TimeoutExpired:
            runner_trouble = "runner timed out"
        # Wine writes the cases' debug strings on the runner's error output,
        # each after the runner's mark of its case.
        debug_texts = collections.defaultdict(list)
        marked = None
        for line in runner_err.splitlines(keepends=True):
            if line.startswith(b"fuzz_runner: case\t"):
                marked = line.rstrip(b"\r\n").split(b"\t", 1)[1].decode("utf-8", "replace")
            elif marked is not None:
                debug_texts[marked] += debug_channel.split(line)[1]
        findings = collections.defaultdict(list)
        results = {}
        if os.path.exists(results_file):
            with open(results_file, encoding="utf-8", errors="replace") as f:
                for line in f:
                    fields = line.rstrip("\n").split("\t")
                    if fields[0] == "stray" and len(fields) >= 3:
                        findings[fields[1]].append("%s %s" % (fields[0], fields[2]))
                    elif fields[0] == "case" and len(fields) == 5:
                        results[fields[1]] = (int(fields[2]), int(fields[3]), fields[4] == "1")
        # Whatever is left in the sandbox now escaped the runner's own checks.
        chain = {os.path.join(*CHAIN[:i]) for i in range(1, len(CHAIN) + 1)} | {"tmp"}
        left = []
        for top, dirs, files in os.walk(slot["sandbox"]):
            relative = os.path.relpath(top, slot["sandbox"])
            if relative != "." and relative not in chain:
                continue
            for name in dirs + files:
                path = name if relative == "." else os.path.join(relative, name)
                if path not in chain:
                    left.append(path)
        outcome = {}
        for case in cases:
            key = str(case.id)
            stem = os.path.join(slot["io"], key)
            out = open(stem + ".out", "rb").read() if os.path.exists(stem + ".out") else b""
            err = open(stem + ".err", "rb").read() if os.path.exists(stem + ".err") else b""
            ends = debug_channel.abnormal_ends(debug_texts[key])
            abnormal_end = "%s (%s:%d)" % (ends[0][2], ends[0][0], ends[0][1]) if ends else None
            if key not in results:
                outcome[key] = ("runner_error", None, 0, out, err, [runner_trouble or "no result"])
                continue
            code, ms, hung = results[key]
            kind = classify(code, hung, out, err, abnormal_end)
            problems = list(findings.get(key, []))
            if kind not in ACCEPTED:
                problems.append("%s (exit 0x%08x)" % (kind, code))
            reason = check_expectation(case.expect, kind, out) if kind in ACCEPTED else None
            if reason:
                problems.append(reason)
            if kind == "open_fail" and not err.endswith(b"' for writing.\r\n"):
                with self.lock:
                    self.notes["open message cut short (name not convertible)"] += 1
            if kind == "abort":
                with self.lock:
                    self.abnormal_ends[abnormal_end] += 1
            outcome[key] = (kind, code, ms, out, err, problems)
        if left:
            first = str(cases[0].id)
            outcome[first][5].append("left in sandbox after the batch: %s" % left[:5])
            shutil.rmtree(slot["sandbox"], ignore_errors=True)
        if not self.keep:
            shutil.rmtree(slot["io"], ignore_errors=True)
        return outcome

    def record(self, cases, outcome):
        with self.lock:
            for case in cases:
                kind, code, ms, out, err, problems = outcome[str(case.id)]
                self.ran += 1
                self.outcomes[kind] += 1
                self.expectations[case.expect[0] if case.expect else "general checks only"] += 1
                self.total_ms += ms
                if ms > self.slowest[0]:
                    self.slowest = (ms, case.seed)
                extract_ms = extraction_ms(out) if kind == "ok" else ms
                if extract_ms > self.slowest_extraction[0]:
                    self.slowest_extraction = (extract_ms, case.seed)
                if problems:
                    self.failures.append({"id": str(case.id), "seed": case.seed, "description": case.description,
                                          "outcome": kind, "code": code, "problems": problems,
                                          "stdout": out[-300:].decode("utf-8", "replace"),
                                          "stderr": err[-300:].decode("utf-8", "replace")})

    def run(self, make_cases, batch_size):
        """make_cases: list of zero-argument functions, each making one case."""
        chunks = [make_cases[i:i + batch_size] for i in range(0, len(make_cases), batch_size)]
        next_chunk = iter(chunks)
        chunk_lock = threading.Lock()

        def work(k):
            while True:
                with chunk_lock:
                    chunk = next(next_chunk, None)
                if chunk is None:
                    return
                cases = [make() for make in chunk]
                self.record(cases, self.run_batch(k, cases))

        threads = [threading.Thread(target=work, args=(k,)) for k in range(self.workers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def summary(self, elapsed):
        return {"cases": self.ran, "outcomes": dict(self.outcomes), "abnormal_ends": dict(self.abnormal_ends),
                "failures": self.failures,
                "failure_count": len(self.failures), "notes": dict(self.notes),
                "expectations": dict(self.expectations),
                "slowest_ms": self.slowest[0], "slowest_seed": self.slowest[1],
                "slowest_extraction_ms": self.slowest_extraction[0],
                "slowest_extraction_seed": self.slowest_extraction[1],
                "mean_ms": round(self.total_ms / max(1, self.ran), 1), "elapsed_s": round(elapsed, 1),
                "crashes": self.outcomes["crash"], "hangs": self.outcomes["hang"],
                "strays": sum(1 for f in self.failures for p in f["problems"] if p.startswith("stray"))}


def print_summary(summary, out=sys.stdout):
    print("cases run: %d in %.1f s (mean %.1f ms per case process, slowest %d ms, seed %s)" % (
        summary["cases"], summary["elapsed_s"], summary["mean_ms"], summary["slowest_ms"],
        summary["slowest_seed"]), file=out)
    print("slowest extraction (up to its end, before the listing): %d ms, seed %s" % (
        summary["slowest_extraction_ms"], summary["slowest_extraction_seed"]), file=out)
    print("outcomes: " + ", ".join("%s %d" % kv for kv in sorted(summary["outcomes"].items())), file=out)
    for reason, count in sorted(summary["abnormal_ends"].items(), key=lambda kv: (-kv[1], kv[0])):
        print("  abort: %s: %d" % (reason, count), file=out)
    print("checked against a known outcome: " + ", ".join(
        "%s %d" % kv for kv in sorted(summary["expectations"].items())), file=out)
    for note, count in sorted(summary["notes"].items()):
        print("note: %s: %d" % (note, count), file=out)
    print("failures: %d (crashes %d, hangs %d, stray writes %d)" % (
        summary["failure_count"], summary["crashes"], summary["hangs"], summary["strays"]), file=out)
    for failure in summary["failures"][:50]:
        print("  seed %s [%s] %s: %s" % (failure["seed"], failure["description"], failure["outcome"],
                                         "; ".join(failure["problems"])), file=out)
        if failure["stdout"] or failure["stderr"]:
            print("    stdout %r stderr %r" % (failure["stdout"][-160:], failure["stderr"][-160:]), file=out)
    if summary["failures"]:
        print("replay one with: python3 fuzz/fuzz_payloads.py --replay SEED", file=out)


def self_check(campaign, mutator):
    """Shows that the detectors fire: a case extracted beside its allowed
    directory must count as a stray write, and a time bound of 1 ms as a hang."""
    plain = Case("0000001", 0, "self-check", payloads.payload(payloads.entries([("a.dll", b"a")])), None,
                 mutator.target_len)
    beside = campaign.run_batch(0, [plain], template_for=lambda slot, case: harness.to_windows(
        os.path.join(slot["chain"], "beside")))
    campaign.timeout_ms, saved = 1, campaign.timeout_ms
    try:
        hung = campaign.run_batch(0, [plain])
    finally:
        campaign.timeout_ms = saved
    stray_seen = any(p.startswith("stray") for p in beside[plain.id][5])
    hang_seen = hung[plain.id][0] == "hang"
    print("self-check: stray write detected: %s; hang detected: %s" % (stray_seen, hang_seen))
    return stray_seen and hang_seen


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cases", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--replay", type=int, metavar="SEED", help="run the one case of this case seed, verbosely")
    parser.add_argument("--workers", type=int, default=min(8, os.cpu_count() or 2))
    parser.add_argument("--batch", type=int, default=40, help="cases per runner process")
    parser.add_argument("--timeout-ms", type=int, default=20000,
                        help="time bound of one case, listing of its files included")
    parser.add_argument("--no-fixtures", action="store_true", help="leave out the regression fixtures")
    parser.add_argument("--self-check", action="store_true", help="only show that stray writes and hangs are caught")
    parser.add_argument("--runner", help="a built fuzz_runner.exe (default: the build's fuzz_runner target)")
    parser.add_argument("--work", default=os.path.join(CONFIG["scratch"], "fuzz"))
    parser.add_argument("--summary-json")
    parser.add_argument("--keep", action="store_true", help="keep payloads and outputs of the last batches")
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    runner = args.runner or built_runner()
    campaign = Campaign(os.path.join(args.work, "run"), runner, max(1, args.workers), args.timeout_ms, args.keep)
    bases = baselines()
    mutator = Mutator(bases, campaign.target_len())

    if args.self_check:
        sys.exit(0 if self_check(campaign, mutator) else 1)

    if args.replay is not None:
        case = mutator.make("%07d" % (args.replay % 10 ** 7), args.replay)
        keep = os.path.join(args.work, "replay-%d.payload" % args.replay)
        with open(keep, "wb") as f:
            f.write(case.resource)
        result = campaign.run_batch(0, [case])[case.id]
        kind, code, ms, out, err, problems = result
        print("case seed %d: %s" % (args.replay, case.description))
        print("payload: %s (%d bytes); expectation: %s" % (keep, len(case.resource),
                                                         case.expect[0] if case.expect else "general checks"))
        print("outcome: %s, exit code %s, %d ms" % (kind, code if code is None else "0x%08x" % code, ms))
        for reason in campaign.abnormal_ends:
            print("abnormal end: %s" % reason)
        print("stdout: %r" % out[:600])
        print("stderr: %r" % err[:2000])
        print("problems: %s" % ("; ".join(problems) or "none"))
        sys.exit(1 if problems else 0)

    makers = []
    if not args.no_fixtures:
        for index, (name, resource, expect, description) in enumerate(all_fixtures(mutator.target_len)):
            if expect is not None and expect[0] == "tree":
                expect = ("tree", tree_of(expect[1]))
            makers.append(lambda index=index, name=name, resource=resource, expect=expect, description=description:
                          Case("f%06d" % index, "fixture:%s" % name, "fixture %s: %s" % (name, description),
                               resource, expect, mutator.target_len))
    for i in range(args.cases):
        seed = args.seed * SEED_STRIDE + i
        makers.append(lambda seed=seed: mutator.make("%07d" % (seed % 10 ** 7), seed))
    began = time.monotonic()
    campaign.run(makers, max(1, args.batch))
    summary = campaign.summary(time.monotonic() - began)
    print_summary(summary)
    if args.summary_json:
        with open(args.summary_json, "w") as f:
            json.dump(summary, f, indent=1)
    sys.exit(1 if summary["failures"] else 0)


if __name__ == "__main__":
    main()
