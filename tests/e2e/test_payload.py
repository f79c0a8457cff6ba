"""The payload container and its decompressed stream, seen from outside:
which resources the launcher accepts, which it refuses and with what, and
that a stream read through the 128 KiB window comes out whole.

Every case links a launcher of its own and runs it under Wine; a run that
fails must end (a hang shows as the harness's timeout) with the message,
stream and exit code of its row, and leave the files its row names."""

import os
import random
import shutil
import unittest

from cases import case
import harness
from harness import text_mode, parallel, file_tree as tree
import payloads
from live_run import LiveRun

WINDOW = 131072
HEADER = "Error, couldn't find attached data header."
DECODE = "Error, couldn't decode attached data."
NOTHING = {}      # no target directory at all
ANY = None        # files may be left; the test removes them


def files_left(result):
    """The files of the run's target directory, which is then removed."""
    dirs = result.target_dirs()
    if not dirs:
        return NOTHING
    assert len(dirs) == 1, dirs
    left = tree(dirs[0])
    shutil.rmtree(dirs[0])
    return left


def app_files(extra=()):
    """{name: bytes} of harness.app_payload(extra)."""
    files = {}
    for name, path in (("test_app.dll", harness.CONFIG["test_app"]),
                       ("file_holder.exe", harness.CONFIG["file_holder"])):
        with open(path, "rb") as f:
            files[name] = f.read()
    files.update(extra)
    return files


def unpacked_while_running(exe, args=()):
    """Runs exe with the test application holding still, and returns
    (files in its target directory at that moment, the finished Result)."""
    live = LiveRun(exe, ["--print-dir", "--wait-stdin"] + list(args))
    try:
        directory = harness.to_unix(live.wait_for("module_dir"))
        seen = tree(directory)
        live.release()
    finally:
        result = live.finish()
    return seen, result


class PayloadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("payload")
        cls.raw = harness.app_payload()
        cls.frame = payloads.compress(cls.raw)
        cls.links = 0

    def link(self, resource):
        PayloadTest.links += 1
        return harness.link_launcher(self.scratch, resource, name="p%d" % PayloadTest.links)

    def check_failures(self, rows):
        """rows: cases with the resource (bytes or None), the expected
        stdout text and the expected files left (or ANY). Each must end
        with exit code 2, the text on stdout and nothing on stderr."""
        exes = [self.link(row.resource) for row in rows]
        results = parallel(lambda exe: harness.run(exe, ["--print-dir"], timeout=40), exes)
        for row, result in zip(rows, results):
            stdout, left = row.stdout, row.left
            with self.subTest(row.name):
                seen = files_left(result)
                self.assertEqual((result.code, result.stdout, result.stderr), (2, text_mode(stdout + "\n"), b""))
                if left is not ANY:
                    self.assertEqual(seen, left)

    def test_resources_without_the_header_are_refused(self):
        refused = dict(stdout=HEADER, left=NOTHING)
        rows = [case("no resource 27", resource=None, **refused), case("empty resource", resource=b"", **refused),
                case("two bytes", resource=b"ZE", **refused),
                case("only the header's first byte", resource=b"Z", **refused)]
        rows += [case("magic %r" % magic, resource=magic + self.frame + b"\0" * 12, **refused)
                 for magic in (b"ZEW", b"YEV", b"Zev", b"ZE\0", b"ZVE", b"EZV", b"EVZ", b"VZE", b"VEZ")]
        self.check_failures(rows)

    def test_window_limit_is_two_to_the_27(self):
        # The frame header's window descriptor is what the decoder judges.
        accepted = payloads.compress(self.raw, window_log=27)
        refused = payloads.compress(self.raw, window_log=28)
        self.assertEqual((accepted[5], refused[5]), ((27 - 10) << 3, (28 - 10) << 3))

        seen, result = unpacked_while_running(self.link(payloads.payload(frame=accepted)))
        self.assertEqual(result.code, 0, result)
        self.assertEqual(seen, app_files())
        self.check_failures([case("window 2^28", resource=payloads.payload(frame=refused), stdout=DECODE,
                                  left=NOTHING)])

    def test_damaged_streams_end_with_the_decode_message(self):
        big = random.Random(3).randbytes(300000)
        checked = payloads.compress(self.raw, checksum=True)
        wrong_checksum = checked[:-1] + bytes([checked[-1] ^ 0x01])
        # A stream that ends exactly at a window edge: the end marker comes
        # out of a full window, and the checksum still has to be looked at.
        pad = (-(len(self.raw) + len(payloads.entry("pad.bin")))) % WINDOW
        aligned = self.raw[:-2] + payloads.entry("pad.bin", random.Random(4).randbytes(pad)) + payloads.END_MARKER
        self.assertEqual(len(aligned) % WINDOW, 0)
        aligned = payloads.compress(aligned, checksum=True)
        rows = [
            case("not a frame", resource=payloads.payload(frame=b"\x01\x02\x03\x04" * 64), stdout=DECODE,
                 left=NOTHING),
            case("frame cut after its header", resource=b"ZEV" + self.frame[:6], stdout=DECODE, left=NOTHING),
            case("frame cut in the middle", resource=b"ZEV" + self.frame[:len(self.frame) // 2], stdout=DECODE,
                 left=ANY),
            case("frame cut before its last byte", resource=b"ZEV" + self.frame[:-1], stdout=DECODE, left=ANY),
            # Complete frames whose entry sequence stops early.
            case("inside a name", resource=payloads.payload("ab".encode("utf-16-le")), stdout=DECODE, left=NOTHING),
            case("inside a name unit", resource=payloads.payload(b"a\0b"), stdout=DECODE, left=NOTHING),
            case("inside a size", resource=payloads.payload(payloads.entry("a.txt")[:-5]), stdout=DECODE,
                 left=NOTHING),
            case("inside content", resource=payloads.payload(payloads.entry("a.txt", b"0123456789", size=100)),
                 stdout=DECODE, left={"a.txt": b""}),
            # Whole chunks are written before the one the stream cannot fill.
            case("inside content past several windows",
                 resource=payloads.payload(payloads.entry("big.bin", big, size=len(big) + 1)), stdout=DECODE,
                 left={"big.bin": big[:9 * 32768]}),
            case("no end marker", resource=payloads.payload(payloads.entry("a.txt", b"abc")), stdout=DECODE,
                 left={"a.txt": b"abc"}),
            case("size near 2^64", resource=payloads.payload(payloads.entry("a.txt", b"abc", size=2**64 - 1)),
                 stdout=DECODE, left=ANY),
            case("content checksum wrong", resource=payloads.payload(frame=wrong_checksum), stdout=DECODE, left=ANY),
            case("content checksum wrong, stream ending at a window edge",
                 resource=payloads.payload(frame=aligned[:-1] + bytes([aligned[-1] ^ 0x01])), stdout=DECODE,
                 left=ANY),
        ]
        self.check_failures(rows)

    def test_bytes_after_the_frame_are_never_read(self):
        garbage = random.Random(5).randbytes(4096)
        second_frame = payloads.compress(payloads.entries([("extra.txt", b"from the second frame")]))
        checked = payloads.compress(self.raw, checksum=True)
        rows = [
            case("the build's trailer", resource=payloads.payload(frame=self.frame)),
            case("nothing after the frame", resource=payloads.payload(frame=self.frame, trailer=False)),
            case("random bytes", resource=b"ZEV" + self.frame + garbage),
            case("a second frame", resource=b"ZEV" + self.frame + second_frame),
            case("a second frame and the trailer", resource=payloads.payload(frame=self.frame + second_frame)),
            case("zero bytes", resource=b"ZEV" + self.frame + b"\0" * 100),
            # A checksum is checked and, when right, changes nothing.
            case("content checksum", resource=payloads.payload(frame=checked)),
        ]
        exes = [self.link(row.resource) for row in rows]
        outcomes = parallel(unpacked_while_running, exes)
        for row, (seen, result) in zip(rows, outcomes):
            with self.subTest(row.name):
                self.assertEqual(result.code, 0, result)
                self.assertEqual(seen, app_files())
                self.assertEqual(result.target_dirs(), [])

    def test_requests_that_straddle_the_window_edge(self):
        # Each filler makes the next entry begin so that a multiple of the
        # window size falls at the given offset inside it: within a name
        # unit, within the name's terminator, within the size, at the
        # content's start, at a name's start, and within the end marker.
        rng = random.Random(11)
        raw = harness.app_payload()[:-2]
        expected = app_files()
        boundary = WINDOW * (len(raw) // WINDOW + 2)
        name_bytes = 2 * len("edge000.bin") + 2
        for i, offset in enumerate((5, name_bytes - 1, name_bytes + 3, name_bytes + 8, 0)):
            filler_name, edge_name = "fill%03d.bin" % i, "edge%03d.bin" % i
            filler = rng.randbytes(boundary - offset - len(raw) - len(payloads.entry(filler_name)))
            raw += payloads.entry(filler_name, filler)
            self.assertEqual(len(raw) + offset, boundary)
            content = rng.randbytes(50)
            raw += payloads.entry(edge_name, content)
            expected[filler_name] = filler
            expected[edge_name] = content
            boundary += WINDOW * 2
        # The end marker's two bytes on both sides of the last boundary.
        tail = boundary - 1 - len(raw) - len(payloads.entry("tail.bin"))
        tail_content = rng.randbytes(tail)
        raw += payloads.entry("tail.bin", tail_content)
        expected["tail.bin"] = tail_content
        self.assertEqual(len(raw) + 1, boundary)
        raw += payloads.END_MARKER

        seen, result = unpacked_while_running(self.link(payloads.payload(raw)))
        self.assertEqual(result.code, 0, result)
        self.assertEqual(sorted(seen), sorted(expected))
        for name in expected:
            self.assertEqual(harness.digest(seen[name]), harness.digest(expected[name]), name)


if __name__ == "__main__":
    unittest.main()
