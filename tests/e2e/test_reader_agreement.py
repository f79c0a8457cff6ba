"""The launcher and onefile's readers take exactly the same files: one table
of hostile payloads and settings, built byte by byte with the tests' own
writer (payloads.py) and packed with `onefile pack --payload-file` (the
settings rewritten where a row says so), each run by the launcher under
Wine and read by `onefile verify`, `list` and `extract`. A row agrees when
the application runs exactly where the three commands succeed.

Before the frames and the settings were read by one shared set of rules,
verify passed frame boundaries shifted by a few bytes, an entries frame
over the launcher's 64 MiB, an empty first frame and settings whose packed
command names another program than the payload's first file, all of which
the launcher refused; and the launcher ran frames that declare a 2^30
window and two zstd frames in one entries record, which verify refused."""

import os
import random
import shutil
import struct
import subprocess
import unittest

from cases import case
import harness
from harness import parallel
import payloads
from payloads import ENTRIES, PIECE, entry, END_MARKER
from launcher_image import Image, RT_RCDATA, resource_tree, settings_bytes, with_resources

ONEFILE = harness.CONFIG["onefile"]
RUN_CODE = 7  # what the application ends with when it runs


def read(path):
    with open(path, "rb") as f:
        return f.read()


def head(name, size):
    """An entry's name and size without its content: the open file's."""
    return entry(name, b"", size=size)


def two_frames(content):
    """One content compressed as two zstd frames, back to back."""
    half = len(content) // 2
    return payloads.compress(content[:half], window_log=20, checksum=True) + \
        payloads.compress(content[half:], window_log=20, checksum=True)


def framed_with(frames, compressed):
    """The framed form with the frames' bytes given (`compressed`, one per
    frame) and their records true to those bytes."""
    rows = [(len(c), len(content), kind) for c, (kind, content) in zip(compressed, frames)]
    index = b"ZIDX" + struct.pack("<III", 1, len(rows), 0) + \
        b"".join(struct.pack("<III", *r) for r in rows)
    body = b"ZEV" + struct.pack("<II", 0x184D2A5E, len(index)) + index + b"".join(compressed)
    return body + struct.pack("<IQ", 0, len(body) + 4)


def shifted_boundary(frames, by):
    """Frame 1 recorded `by` bytes longer and frame 2 as much shorter: the
    total stays where the frames end."""
    resource = payloads.framed(frames)
    records, _ = payloads.frames_of(resource)
    moved = list(records)
    moved[1] = (records[1][0] + by, records[1][1], records[1][2])
    moved[2] = (records[2][0] - by, records[2][1], records[2][2])
    return payloads.framed(frames, records=moved)


class ReaderAgreementTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("reader_agreement")
        rng = random.Random(36)
        dll = read(harness.CONFIG["test_app"])
        holder = read(harness.CONFIG["file_holder"])
        module = entry("test_app.dll", dll) + entry("file_holder.exe", holder)
        big = rng.randbytes(300000)
        small = b"".join(entry("d\\s%d.txt" % i, b"line %d\n" % i * 40) for i in range(10))
        cls.frames = [
            (ENTRIES, module + small + head("big.bin", len(big))),
            (PIECE, big[:150001]), (PIECE, big[150001:]),
            (ENTRIES, entry("last.txt", b"last") + END_MARKER),
        ]
        stream = payloads.entries([("test_app.dll", dll), ("file_holder.exe", holder), ("x.txt", b"x")])
        program = payloads.entries([("probe.exe", read(harness.CONFIG["test_program"])),
                                    ("program_helper.dll", read(harness.CONFIG["program_helper"]))])
        frames = cls.frames
        over_limit = module + entry("zeros.bin", bytes((64 << 20) + 1 - len(module) - len(END_MARKER) - 28))
        over_limit += END_MARKER
        cut = len(stream) // 2
        cls.rows = [
            # The framed form (what onefile writes).
            case("framed, as packed", resource=payloads.framed(frames), runs=True),
            case("framed, no trailer", resource=payloads.framed(frames, trailer=False), runs=True),
            case("frame boundaries shifted by 5 bytes, the total unchanged", resource=shifted_boundary(frames, 5),
                 runs=False),
            case("frame boundaries shifted by 5 bytes the other way", resource=shifted_boundary(frames, -5),
                 runs=False),
            case("an entries frame of 64 MiB + 1 bytes", resource=payloads.framed([(ENTRIES, over_limit)]),
                 runs=False),
            case("an empty first frame", resource=payloads.framed([(ENTRIES, b"")] + frames), runs=False),
            case("a piece frame declaring a 2^30 window",
                 resource=framed_with(frames, [payloads.compress(c, window_log=20 if i != 1 else 30)
                                               for i, (_, c) in enumerate(frames)]), runs=False),
            case("an entries frame declaring a 2^28 window",
                 resource=framed_with(frames, [payloads.compress(c, window_log=28 if i == 0 else 20)
                                               for i, (_, c) in enumerate(frames)]), runs=False),
            case("two zstd frames in one entries record",
                 resource=framed_with(frames, [two_frames(frames[0][1])] +
                                      [payloads.compress(c, window_log=20) for _, c in frames[1:]]), runs=False),
            case("a piece of two zstd frames",
                 resource=framed_with(frames, [payloads.compress(frames[0][1], window_log=20), two_frames(frames[1][1])]
                                      + [payloads.compress(c, window_log=20) for _, c in frames[2:]]), runs=False),
            case("bytes after the frames that are not the trailer",
                 resource=payloads.framed(frames, trailer=False) + b"xyz", runs=False),
            case("the end marker before the last frame",
                 resource=payloads.framed(frames[:3] + [(ENTRIES, END_MARKER + entry("last.txt", b"last"))]),
                 runs=False),
            # The single-frame form (earlier packers): what follows the end
            # marker's frame is never read.
            case("single frame", resource=payloads.payload(stream), runs=True),
            case("single frame, the entries going on in a second frame",
                 resource=payloads.payload(frame=payloads.compress(stream[:cut]) + payloads.compress(stream[cut:])),
                 runs=True),
            case("single frame, bytes after the end marker", resource=payloads.payload(stream + b"junk" * 100),
                 runs=True),
            case("single frame, another frame and bytes after it",
                 resource=payloads.payload(stream) + payloads.compress(b"other") + b"\xff" * 33, runs=True),
            case("single frame, a 2^28 window", resource=payloads.payload(stream, window_log=28), runs=False),
            case("single frame, a name of 1024 units",
                 resource=payloads.payload(stream[:-2] + entry("n" * 1024, b"x") + END_MARKER), runs=False),
            case("no file at all", resource=payloads.payload(END_MARKER), runs=False),
            # Settings whose packed command names the program, by the
            # launcher's rule: {APP} and the first file's name exactly.
            case("packed command {APP}\\probe.exe", resource=payloads.payload(program), command="{APP}\\probe.exe",
                 runs=True),
            case("packed command {app}\\probe.exe", resource=payloads.payload(program), command="{app}\\probe.exe",
                 runs=True),
            case("packed command {APP}\\other.exe", resource=payloads.payload(program), command="{APP}\\other.exe",
                 runs=False),
            case("packed command {APP}\\PROBE.EXE", resource=payloads.payload(program), command="{APP}\\PROBE.EXE",
                 runs=False),
            case("packed command {APP}\\sub\\..\\probe.exe", resource=payloads.payload(program),
                 command="{APP}\\sub\\..\\probe.exe", runs=False),
        ]

    def launcher(self, row):
        name = "r%d" % self.rows.index(row)
        program = hasattr(row, "command")
        exe = harness.link_launcher(self.scratch, row.resource, name=name, program_module=program)
        if program:
            data = read(exe)
            resources = Image(data).resources()
            resources[(RT_RCDATA, 28, 0x409)] = settings_bytes("{TEMP}\\onefile_{PID}_{TIME}", "Test Company",
                                                               "Test Product", "9.8.7", program_module=True,
                                                               command=[row.command])
            with open(exe, "wb") as f:
                f.write(with_resources(data, resource_tree(resources)))
        return exe

    def test_the_launcher_and_the_readers_agree_on_every_row(self):
        def both(row):
            exe = self.launcher(row)
            result = harness.run(exe, ["--exit=%d" % RUN_CODE], timeout=120)
            for left in result.target_dirs():
                shutil.rmtree(left, ignore_errors=True)
            out = os.path.join(self.scratch, os.path.basename(exe) + ".out")
            shutil.rmtree(out, ignore_errors=True)
            readers = {command: subprocess.run([ONEFILE, command, exe] + ([out] if command == "extract" else []),
                                               capture_output=True)
                       for command in ("verify", "list", "extract")}
            shutil.rmtree(out, ignore_errors=True)
            return result, readers

        for row, (result, readers) in zip(self.rows, parallel(both, self.rows)):
            with self.subTest(row.name):
                ran = result.code == RUN_CODE
                self.assertEqual(ran, row.runs, result)
                if not ran:
                    self.assertIn(result.code, (2, harness.ABORT_STATUS), result)
                for command, r in readers.items():
                    self.assertEqual(r.returncode == 0, ran, (command, r.stderr[-600:]))


if __name__ == "__main__":
    unittest.main()
