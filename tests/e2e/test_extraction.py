"""Files on disk: what the parent role writes below the target directory,
what it leaves when it stops, and where it refuses to write at all (names
and paths past their bounds, names that climb out, and an inherited start
time that would move the target directory elsewhere).

Files are compared while the test application holds the run still, or
after a run that ended in a failure (fatal endings never clean up)."""

import os
import random
import shutil
import unittest

from cases import case
import harness
from harness import text_mode, parallel, file_tree as tree
import payloads
from live_run import LiveRun, deep_name

DECODE = "Error, couldn't decode attached data."
NO_MODULE = "Error, attached data holds no application module."
OPEN_FORMAT = "Error, failed to open '%s' for writing.\n"
TEMPLATE_MESSAGE = "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME}'.\n"
# A template whose expansion has a length known before the run.
FIXED_TEMPLATE = "{TEMP}\\onefile_x_{TIME}"
# The launcher stops at "x", where a directory stands: the files before it
# stay on disk and the open failure names the full path.
HALT = [("x\\y", b"y"), ("x", b"x")]
HALT_LEFT = {"x\\y": b"y"}


def app_files():
    files = {}
    for name, path in (("test_app.dll", harness.CONFIG["test_app"]),
                       ("file_holder.exe", harness.CONFIG["file_holder"])):
        with open(path, "rb") as f:
            files[name] = f.read()
    return files


def mixed_data(size, seed):
    """Random runs, repeats of earlier data, and zeros: a frame of every
    block kind, and history reaching far back."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        kind = rng.randrange(3)
        length = rng.randrange(1, 200000)
        if kind == 0 or len(out) < 1000:
            out += rng.randbytes(length)
        elif kind == 1:
            at = rng.randrange(len(out))
            out += (out[at:at + length] * (length // max(1, len(out) - at) + 1))[:length]
        else:
            out += bytes(length)
    return bytes(out[:size])


def assert_same_files(test, seen, expected):
    test.assertEqual(sorted(seen), sorted(expected))
    for name in expected:
        test.assertEqual(harness.digest(seen[name]), harness.digest(expected[name]), name)


DEEP = "\\".join("l%02d" % i for i in range(20))


class FilesOnDiskTest(unittest.TestCase):
    """One run over a payload that holds every shape of entry."""

    @classmethod
    def setUpClass(cls):
        scratch = harness.scratch("extraction_files")
        rng = random.Random(7)
        entries = [
            ("top.txt", b"top level\r\n"),
            ("a\\b\\c\\d\\e\\deep.txt", b"five levels down"),
            # Deeper than the folders a writing thread keeps open (16), and
            # back and forth between two such folders.
            (DEEP + "\\one.txt", b"twenty levels down"),
            (DEEP[:-4] + "\\side\\two.txt", b"beside"),
            (DEEP + "\\three.txt", b"twenty levels down again"),
            ("a\\b\\side.bin", rng.randbytes(1000)),
            ("a\\x.txt", b"x"),
            ("empty.dat", b""),
            ("a\\b\\c\\empty", b""),
            ("chunk_32768.bin", rng.randbytes(32768)),
            ("chunk_32769.bin", rng.randbytes(32769)),
            ("big\\mixed.bin", mixed_data(5 * 1024 * 1024, 9)),
            # Names are used unit for unit, outside the BMP too.
            ("gr\u00fc\u00dfe\\\u65e5\u672c.txt", b"wide"),
            ("\U0001F600.txt", b"surrogates"),
        ]
        cls.expected = app_files()
        cls.expected.update(entries)
        exe = harness.link_launcher(scratch, payloads.payload(harness.app_payload(entries)))
        live = LiveRun(exe, ["--print-dir", "--wait-stdin", "--exit=7"])
        try:
            cls.seen = tree(harness.to_unix(live.wait_for("module_dir")))
            live.release()
        finally:
            cls.result = live.finish()

    def test_every_file_comes_out_byte_identical(self):
        assert_same_files(self, self.seen, self.expected)

    def test_the_run_goes_on_to_the_application_and_ends(self):
        self.assertEqual(self.result.code, 7, self.result)
        self.assertEqual(self.result.target_dirs(), [])


class StoppedExtractionTest(unittest.TestCase):
    """Runs that stop in the parent role, with the files they leave."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("extraction_stops")
        cls.links = 0

    def link(self, entries_or_raw, template=None):
        StoppedExtractionTest.links += 1
        raw = entries_or_raw if isinstance(entries_or_raw, bytes) else payloads.entries(entries_or_raw)
        return harness.link_launcher(self.scratch, payloads.payload(raw), name="s%d" % StoppedExtractionTest.links,
                                     template=template)

    def test_a_payload_of_only_the_end_marker(self):
        # The parent writes nothing and starts the child, which has no
        # module to load; the parent passes the child's code on.
        result = harness.run(self.link(payloads.END_MARKER), ["--print-dir"], via_runner=True)
        self.assertEqual((result.code, result.stdout, result.stderr), (2, text_mode(NO_MODULE + "\n"), b""))
        self.assertEqual(result.target_dirs(), [])

    def test_bounds_and_refused_names(self):
        # Every run's start time has the same number of digits.
        fixed_dir = len(harness.to_windows(harness.TEMP)) + len("\\onefile_x_") + len(harness.new_start())
        escape = "escape_%d.txt" % os.getpid()
        long_dir = FIXED_TEMPLATE + "\\" + "\\".join(("d%02d" % i).ljust(200, "q") for i in range(14))
        first = [("first.txt", b"1")]
        # A row: its payload entries, template (None: the default), exit
        # code, stdout and the files left (None for no target directory); a
        # run with code 2 and no stdout text must have stopped at HALT.
        rows = [
            case("open failure", entries=first + HALT, template=None, code=2, stdout="",
                 left={"first.txt": b"1", **HALT_LEFT}),
            # Files are created new: a second entry of a name (here also in
            # other letter case) is the open failure, the first one stays.
            case("the same name twice", entries=first + [("x", b"old"), ("x", b"new")], template=None, code=2,
                 stdout="", left={"first.txt": b"1", "x": b"old"}),
            case("names differing in case", entries=first + [("X", b"old"), ("x", b"new")], template=None, code=2,
                 stdout="", left={"first.txt": b"1", "X": b"old"}),
            case("name of 1023 units", entries=first + [(deep_name(1023, "n.bin"), b"N")] + HALT, template=None,
                 code=2, stdout="", left={"first.txt": b"1", deep_name(1023, "n.bin"): b"N", **HALT_LEFT}),
            case("name of 1024 units", entries=first + [(deep_name(1024, "n.bin"), b"N")] + HALT, template=None,
                 code=3, stdout="", left={"first.txt": b"1"}),
            case("first path of 1023 units", entries=[(deep_name(1023 - fixed_dir - 1, "a.bin"), b"A")] + HALT,
                 template=FIXED_TEMPLATE, code=2, stdout="",
                 left={deep_name(1023 - fixed_dir - 1, "a.bin"): b"A", **HALT_LEFT}),
            case("first path of 1024 units", entries=[(deep_name(1024 - fixed_dir - 1, "a.bin"), b"A")] + HALT,
                 template=FIXED_TEMPLATE, code=3, stdout="", left=None),
            # The 4096-unit bound of a joined path lies behind the 1024 of
            # the first path: a target directory long enough for it stops
            # at the first entry already.
            case("target directory of 3000 units", entries=first + HALT, template=long_dir, code=3, stdout="",
                 left=None),
            # Names that climb out of the target directory.
            case("..\\ name", entries=first + [("..\\" + escape, b"E")] + HALT, template=None, code=2,
                 stdout=DECODE + "\n", left={"first.txt": b"1"}),
            case("a\\..\\..\\ name", entries=first + [("a\\..\\..\\" + escape, b"E")] + HALT, template=None, code=2,
                 stdout=DECODE + "\n", left={"first.txt": b"1"}),
            case("forward slashes", entries=first + [("a/../../" + escape, b"E")] + HALT, template=None, code=2,
                 stdout=DECODE + "\n", left={"first.txt": b"1"}),
            case("dots and a space", entries=first + [(".. \\" + escape, b"E")] + HALT, template=None, code=2,
                 stdout=DECODE + "\n", left={"first.txt": b"1"}),
        ]
        exes = [self.link(row.entries, row.template) for row in rows]
        results = parallel(harness.run, exes)
        for row, result in zip(rows, results):
            code, stdout, left = row.code, row.stdout, row.left
            with self.subTest(row.name):
                dirs = result.target_dirs()
                seen = None
                if dirs:
                    seen = tree(dirs[0])
                    for d in dirs:
                        shutil.rmtree(d)
                stderr = b""
                if code == 2 and not stdout:
                    stderr = text_mode(OPEN_FORMAT % (harness.to_windows(dirs[0]) + "\\x"))
                self.assertEqual((result.code, result.stdout, result.stderr), (code, text_mode(stdout), stderr))
                self.assertEqual(len(dirs), 0 if left is None else 1)
                if left is not None:
                    assert_same_files(self, seen, left)
        self.assertFalse(os.path.exists(os.path.join(harness.TEMP, escape)))


class InheritedStartTimeTest(unittest.TestCase):
    """QUARLE_ONEFILE_START becomes part of a directory that is written and
    then deleted recursively: a value that is not a plain number must stop
    the run before anything is touched, in either role."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("extraction_start_time")
        cls.exe = harness.link_launcher(cls.scratch, payloads.payload(harness.app_payload()))
        cls.victim_name = "victim_%d" % os.getpid()
        cls.victim = os.path.join(harness.TEMP, cls.victim_name)
        shutil.rmtree(cls.victim, ignore_errors=True)
        os.makedirs(os.path.join(cls.victim, "sub"))
        cls.victim_files = {"keep.txt": b"keep", "sub\\keep.txt": b"keep too"}
        for name, content in cls.victim_files.items():
            with open(os.path.join(cls.victim, *name.split("\\")), "wb") as f:
                f.write(content)
        user = os.path.basename(os.path.dirname(harness.TEMP))
        # Each resolves to the victim directory under Temp.
        cls.bad_values = ["1\\..\\" + cls.victim_name,
                          "1\\..\\..\\..\\%s\\Temp\\%s" % (user, cls.victim_name),
                          "1/../" + cls.victim_name]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.victim, ignore_errors=True)

    def check_refused(self, results):
        for value, result in zip(self.bad_values, results):
            with self.subTest(start=value):
                self.assertEqual((result.code, result.stdout, result.stderr),
                                 (harness.ABORT_STATUS, b"", text_mode(TEMPLATE_MESSAGE)))
        self.assertEqual(tree(self.victim), self.victim_files)

    def test_parent_role_refuses_the_value(self):
        self.check_refused(parallel(lambda value: harness.run(self.exe, ["--print-dir"], start=value),
                                    self.bad_values))

    def test_planted_parent_run_drops_the_value(self):
        # Naming a live parent run of the same file from outside does not
        # give the child role (test_role_spoof.py): the run forgets both
        # planted values and unpacks into a directory of its own.
        live = LiveRun(self.exe, ["--print-env", "--print-dir", "--wait-stdin"])
        try:
            parent = live.wait_for("QUARLE_ONEFILE_PARENT")
            parent_dir = live.wait_for("module_dir")
            control = harness.run(self.exe, ["--print-dir"], env={"QUARLE_ONEFILE_PARENT": parent},
                                  start=live.start)
            self.assertEqual(control.code, 0, control)
            self.assertNotEqual(control.value("module_dir"), parent_dir, control)
            results = parallel(lambda value: harness.run(self.exe, ["--print-dir"],
                                                         env={"QUARLE_ONEFILE_PARENT": parent}, start=value),
                               self.bad_values)
            live.release()
        finally:
            ended = live.finish()
        for value, result in zip(self.bad_values, results):
            with self.subTest(start=value):
                self.assertEqual(result.code, 0, result)
                self.assertRegex(result.value("module_dir"), r"\\onefile_[0-9]+_[0-9]+$")
        self.assertEqual(tree(self.victim), self.victim_files)
        self.assertEqual(ended.code, 0, ended)


if __name__ == "__main__":
    unittest.main()
