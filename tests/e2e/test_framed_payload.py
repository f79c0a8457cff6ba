"""The framed payload (payload/frame_index.h), decoded on several threads:
the packer's output of a tree with a file cut into pieces unpacks whole;
hand-made framed payloads put pieces at offsets no page or block
lines up with; and a damaged frame or index anywhere ends the run with the
single-frame form's message before the application starts. onefile verify
agrees with the launcher on every row."""

import os
import random
import shutil
import subprocess
import threading
import time
import unittest

from cases import case
import harness
from harness import parallel, file_tree as tree
import payloads
from payloads import ENTRIES, PIECE, entry, END_MARKER
from test_onefile_reads import mounted_tmpfs
from test_payload import app_files, files_left, unpacked_while_running

DECODE = "Error, couldn't decode attached data."
ONEFILE = harness.CONFIG["onefile"]


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def head(name, size):
    """An entry's name and size without its content: the open file's."""
    return entry(name, b"", size=size)


class FramedPayloadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("framed")
        rng = random.Random(25)
        cls.app = app_files()
        cls.big = bytes(rng.getrandbits(8) for _ in range(300001))
        cls.small = {"d\\s%d.txt" % i: (b"line %d\n" % i) * rng.randrange(1, 900) for i in range(40)}
        module = entry("test_app.dll", cls.app["test_app.dll"]) + entry("file_holder.exe", cls.app["file_holder.exe"])
        cls.frames = [
            (ENTRIES, module + b"".join(entry(n, c) for n, c in list(cls.small.items())[:20]) + head("big.bin", len(cls.big))),
            # Pieces of 100000 bytes and one: none starts on a 64 KiB boundary.
            (PIECE, cls.big[:100000]), (PIECE, cls.big[100000:200000]), (PIECE, cls.big[200000:]),
            (ENTRIES, b"".join(entry(n, c) for n, c in list(cls.small.items())[20:]) + END_MARKER),
        ]
        cls.expected = dict(cls.app, **cls.small)
        cls.expected["big.bin"] = cls.big
        cls.count = 0

    def link(self, resource):
        FramedPayloadTest.count += 1
        path = os.path.join(self.scratch, "payload%d.bin" % self.count)
        with open(path, "wb") as f:
            f.write(resource)
        return harness.link_launcher(self.scratch, resource, name="f%d" % self.count), path

    def test_pieces_land_at_their_offsets(self):
        exe, bare = self.link(payloads.framed(self.frames))
        seen, result = unpacked_while_running(exe)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(seen, self.expected)
        self.assertEqual(result.target_dirs(), [])
        self.assertEqual(subprocess.run([ONEFILE, "list", bare], capture_output=True).returncode, 0)

    def test_packer_output_unpacks_whole(self):
        """A tree with a file larger than one piece (2 MiB), packed as users
        pack, is unpacked byte for byte; extract agrees."""
        tree_dir = os.path.join(self.scratch, "tree")
        shutil.rmtree(tree_dir, ignore_errors=True)
        os.makedirs(os.path.join(tree_dir, "d"))
        rng = random.Random(7)
        files = dict(self.app)
        files["large.bin"] = rng.randbytes(17 << 20) + b"tail"
        files["d\\mid.bin"] = rng.randbytes(1 << 20 | 5)
        files.update(self.small)
        for name, content in files.items():
            with open(os.path.join(tree_dir, *name.split("\\")), "wb") as f:
                f.write(content)
        exe = os.path.join(self.scratch, "packed.exe")
        r = subprocess.run([ONEFILE, "pack", tree_dir, "--module", "test_app.dll", "-o", exe, "--level", "1",
                            "--quiet", "--execution-level", "asInvoker"], capture_output=True)
        self.assertEqual(r.returncode, 0, r)
        with open(exe, "rb") as f:
            self.assertIn(b"ZEV\x5e\x2a\x4d\x18", f.read())
        seen, result = unpacked_while_running(exe)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(seen, files)
        self.assertEqual(result.target_dirs(), [])

    def test_a_damaged_frame_anywhere_stops_before_the_application(self):
        frames = self.frames
        big = len(self.big)
        flipped = payloads.framed(frames)
        last = len(flipped) - 12 - 20  # inside the last frame, before the trailer
        flipped = flipped[:last] + bytes([flipped[last] ^ 0x40]) + flipped[last + 1:]
        piece_damaged = list(frames)
        piece_damaged[2] = (PIECE, frames[2][1][:-1] + b"X")
        rows = [
            case("a byte of the last frame changed (its checksum fails)", resource=flipped),
            case("pieces hold less than the open file's size",
                 resource=payloads.framed(frames[:1] + [(PIECE, self.big[:big - 1])] + frames[4:])),
            case("the index names a frame that is not there",
                 resource=payloads.framed(frames, records=[None] * 5 + [(10, 10, ENTRIES)])),
            case("a piece first", resource=payloads.framed([(PIECE, b"x")] + frames)),
            case("the end marker before the last frame",
                 resource=payloads.framed([(ENTRIES, frames[0][1][:-len(head("big.bin", big))] + END_MARKER)] + frames[4:])),
            case("an entries frame ending inside a file's content",
                 resource=payloads.framed([(ENTRIES, frames[0][1] + self.big[:10])] +
                                          [(PIECE, self.big[10:])] + frames[4:])),
            case("the open file's pieces followed by an entries frame that begins inside a name",
                 resource=payloads.framed(frames[:4] + [(ENTRIES, b"x" + frames[4][1])])),
        ]
        # A recorded content size that differs from the frame's.
        compressed = payloads.compress(frames[1][1], window_log=20, checksum=True)
        rows.append(case("a piece's recorded size one more than it holds",
                         resource=payloads.framed(frames, records=[None, (len(compressed), 100001, PIECE)])))
        # A piece is written in slices as it is decoded: one damaged near its
        # end, after the first slices are in its file.
        huge = random.Random(3).randbytes((5 << 20) // 2)
        sliced = payloads.framed([(ENTRIES, frames[0][1][:-len(head("big.bin", big))] + head("huge.bin", len(huge))),
                                  (PIECE, huge), (ENTRIES, END_MARKER)])
        index_size = int.from_bytes(sliced[7:11], "little")
        records, _ = payloads.frames_of(sliced)
        late = 11 + index_size + records[0][0] + records[1][0] - 20
        rows.append(case("a piece larger than a write slice, damaged in its last block",
                         resource=sliced[:late] + bytes([sliced[late] ^ 0x01]) + sliced[late + 1:]))
        exes = [self.link(row.resource) for row in rows]
        results = parallel(lambda pair: harness.run(pair[0], ["--print-dir"], timeout=60), exes)
        for row, result, (exe, bare) in zip(rows, results, exes):
            with self.subTest(row.name):
                self.assertEqual((result.code, result.stdout, result.stderr), (2, harness.text_mode(DECODE + "\n"), b""),
                                 result)
                self.assertNotEqual(subprocess.run([ONEFILE, "list", bare], capture_output=True).returncode, 0)
                files_left(result)

    def test_a_damaged_index_in_the_program_form(self):
        """The program form reads the program's name before it unpacks:
        from frame 0, once the index is checked. Before, the name was read
        from the stream whatever the index said, and a piece first ended the
        run silently (exit 3, "first entry name past its buffer")."""
        program = entry("tool.exe", read_file(harness.CONFIG["test_program"])) + \
            entry("program_helper.dll", read_file(harness.CONFIG["program_helper"]))
        frames = [(ENTRIES, program + END_MARKER)]
        rows = [
            case("a piece first", resource=payloads.framed([(PIECE, b"x" * 5000)] + frames)),
            case("a record past the resource's end", resource=payloads.framed(frames, records=[None, (10, 10, ENTRIES)])),
            case("an index size past the resource's end",
                 resource=lambda r: r[:7] + (len(r)).to_bytes(4, "little") + r[11:]),
            case("frame 0 declaring another content size",
                 resource=payloads.framed(frames, records=[(len(payloads.compress(frames[0][1], window_log=20,
                                                                                   checksum=True)),
                                                            len(frames[0][1]) + 1, ENTRIES)])),
        ]
        for row in rows:
            if callable(row.resource):
                row.resource = row.resource(payloads.framed(frames))
        exes = [harness.link_launcher(self.scratch, row.resource, name="p%d" % i, program_module=True)
                for i, row in enumerate(rows)]
        results = parallel(lambda exe: harness.run(exe, ["--exit=5"], timeout=60), exes)
        for row, result in zip(rows, results):
            with self.subTest(row.name):
                self.assertEqual((result.code, result.stdout, result.stderr), (2, harness.text_mode(DECODE + "\n"), b""),
                                 result)
                self.assertEqual(result.target_dirs(), [])

    def test_names_are_refused_as_in_the_single_frame_form(self):
        """The entry reader's rules in any frame the threads decode: a name
        the file system would read otherwise is the decode message, and a
        name past its buffer the silent end, before the application starts."""
        def later(name):
            bad = entry(name, b"x")
            return payloads.framed(self.frames[:4] + [(ENTRIES, bad + self.frames[4][1])])
        rows = [case(name, resource=later(name), code=2, stdout=harness.text_mode(DECODE + "\n"))
                for name in ("..\\escape.txt", "a\\\\b", "a<b", "CONIN$", "com\u00b9.txt", "\\rooted", "x.")]
        rows.append(case("a name of 1024 units", resource=later("n" * 1024), code=3, stdout=b""))
        exes = [self.link(row.resource) for row in rows]
        results = parallel(lambda pair: harness.run(pair[0], ["--print-dir"], timeout=60), exes)
        for row, result, (exe, bare) in zip(rows, results, exes):
            with self.subTest(row.name):
                self.assertEqual((result.code, result.stdout, result.stderr), (row.code, row.stdout, b""), result)
                self.assertNotEqual(subprocess.run([ONEFILE, "list", bare], capture_output=True).returncode, 0)
                files_left(result)

    def test_a_full_disk_removes_what_was_written(self):
        """The free space is checked before each file on the threads' path
        too: the open file of pieces and a whole file in a later frame."""
        tiny = mounted_tmpfs(os.path.join(self.scratch, "tiny"), 1 << 20)
        if tiny is None:
            self.skipTest("no tmpfs can be mounted here")
        try:
            big = bytes(3 << 20)
            module = self.frames[0][1][:-len(head("big.bin", len(self.big)))]
            rows = [
                ("the open file", [(ENTRIES, module + head("big.bin", len(big))),
                                   (PIECE, big[:len(big) // 2]), (PIECE, big[len(big) // 2:]),
                                   (ENTRIES, END_MARKER)]),
                ("a file of a later frame", [(ENTRIES, module), (ENTRIES, entry("big.bin", big) + END_MARKER)]),
            ]
            for name, frames in rows:
                with self.subTest(name):
                    FramedPayloadTest.count += 1
                    exe = harness.link_launcher(self.scratch, payloads.framed(frames), name="full%d" % self.count,
                                                template=harness.to_windows(tiny) + "\\onefile_{PID}_{TIME}")
                    result = harness.run(exe, timeout=60)
                    self.assertEqual((result.code, result.stdout), (2, b""), result)
                    self.assertTrue(result.stderr.startswith(b"Error, not enough free space to unpack '"), result)
                    self.assertIn(b"big.bin'.", result.stderr)
                    self.assertEqual([], os.listdir(tiny))
        finally:
            subprocess.run(["umount", tiny])


class ThreadsOnAFullDiskTest(unittest.TestCase):
    """A disk that fills while several threads write. The free space is one
    count that every file takes its size from before it is begun: two
    threads can no longer both pass a check of the same free space, and a
    write that finds the disk full (an error or a short count) is the
    free-space message, never a write fault or a stale error, with
    everything the run wrote removed. Before, two 20 MiB files on a 40 MiB
    disk gave "([Error 29] Write fault.)" and 25 files of 1.9 MB "([Error 0]
    Success.)", both leaving what was written on the full disk."""

    DISK = 40 << 20

    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("framed_full_disk")
        cls.tiny = mounted_tmpfs(os.path.join(cls.scratch, "tiny"), cls.DISK)
        app = app_files()
        cls.module = entry("test_app.dll", app["test_app.dll"]) + entry("file_holder.exe", app["file_holder.exe"])

    @classmethod
    def tearDownClass(cls):
        if cls.tiny is not None:
            subprocess.run(["umount", cls.tiny])

    def launcher(self, name, frames):
        return harness.link_launcher(self.scratch, payloads.framed(frames, checksum=False), name=name,
                                     template=harness.to_windows(self.tiny) + "\\onefile_{PID}_{TIME}")

    def assert_no_space(self, result):
        self.assertEqual((result.code, result.stdout), (2, b""), result)
        self.assertRegex(result.stderr, rb"^Error, not enough free space to unpack '[^\r\n]*'\.\r\n$")
        self.assertEqual([], os.listdir(self.tiny))

    def test_files_that_fit_alone_but_not_together(self):
        if self.tiny is None:
            self.skipTest("no tmpfs can be mounted here")
        rng = random.Random(36)
        piece = 2 << 20
        twenty = [rng.randbytes(20 << 20) for _ in range(2)]
        pieced = [(ENTRIES, self.module + head("one.bin", len(twenty[0])))]
        pieced += [(PIECE, twenty[0][at:at + piece]) for at in range(0, len(twenty[0]), piece)]
        pieced += [(ENTRIES, head("two.bin", len(twenty[1])))]
        pieced += [(PIECE, twenty[1][at:at + piece]) for at in range(0, len(twenty[1]), piece)]
        pieced += [(ENTRIES, END_MARKER)]
        files = [rng.randbytes(1900000) for _ in range(25)]
        grouped = [(ENTRIES, self.module)] + [(ENTRIES, entry("f%02d.bin" % i, f)) for i, f in enumerate(files)]
        grouped[-1] = (ENTRIES, grouped[-1][1] + END_MARKER)
        for label, frames in (("two 20 MiB files in 2 MiB pieces", pieced), ("25 frames of a 1.9 MB file", grouped)):
            with self.subTest(label):
                result = harness.run(self.launcher(label.replace(" ", "_"), frames), timeout=120)
                self.assert_no_space(result)

    def test_a_disk_filled_by_someone_else_while_the_threads_write(self):
        """The space was there when the run counted it; another process
        takes it while the pieces are written: each write that meets the
        full disk (ENOSPC, or a short count under Wine) is the free-space
        message. The filler races the run, so a run may also finish before
        the disk is full; it is made again until one meets the full disk."""
        if self.tiny is None:
            self.skipTest("no tmpfs can be mounted here")
        rng = random.Random(37)
        big = rng.randbytes(30 << 20)
        piece = 1 << 20
        frames = [(ENTRIES, self.module + head("big.bin", len(big)))]
        frames += [(PIECE, big[at:at + piece]) for at in range(0, len(big), piece)]
        frames += [(ENTRIES, END_MARKER)]
        exe = self.launcher("filled", frames)
        filler = os.path.join(self.tiny, "filler")
        met_full_disk = 0
        for attempt in range(10):
            start = harness.new_start()
            stop = threading.Event()

            def fill():
                # As soon as the run's directory is there, take 20 MiB.
                while not stop.is_set() and not [n for n in os.listdir(self.tiny) if n.endswith(start)]:
                    time.sleep(0.001)
                with open(filler, "wb") as f:
                    for _ in range(20):
                        try:
                            f.write(bytes(1 << 20))
                            f.flush()
                        except OSError:
                            break
            thread = threading.Thread(target=fill)
            thread.start()
            result = harness.run(exe, ["--exit=0"], start=start, timeout=120)
            stop.set()
            thread.join()
            os.remove(filler)
            if result.code == 0:
                self.assertEqual([], os.listdir(self.tiny))
                continue
            self.assert_no_space(result)
            met_full_disk += 1
            if met_full_disk == 3:
                break
        print("runs that met the full disk: %d" % met_full_disk)
        self.assertGreater(met_full_disk, 0)


if __name__ == "__main__":
    unittest.main()
