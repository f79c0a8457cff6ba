"""Faults at chosen points, through the launcher's system-call table
(system/system_calls.h): launchers linked with tests/e2e/fault_seam.cpp have
the n-th call of a kind fail with a full disk, a denied access or a sharing
violation, in the unpacking, the clean-up and the cache check. Each run
gives the documented message and leaves nothing half done: a full disk
keeps nothing of the run; a file that cannot be made or written ends the
run and leaves its directory to a later run's sweep; a clean-up that
cannot delete at once retries, and one that cannot delete at all leaves
the directory whole for that sweep; a cache that cannot be read is made
again, one that cannot be moved into place leaves no private directory and
the start goes on per run. Every row also checks, in the seam's log, that
its fault struck."""

import glob
import os
import re
import shutil
import signal
import time
import unittest

import harness
import payloads
from payloads import ENTRIES, PIECE, entry, END_MARKER
from live_run import LiveRun
from test_cache import LOCAL, pack, relinked
from test_leftovers import filetime_now

NO_SPACE = rb"^Error, not enough free space to unpack '[^\r\n]*\\%s'\.\r\n$"
OPEN = rb"^Error, failed to open '[^\r\n]*\\%s' for writing\.\r\n$"
UNPACK = rb"^Error, couldn't unpack file to target path\. \(\[Error %d\] [^\r\n]+\)\r\n$"
# A leftover of a dead run is swept only once its identifier could not be a
# later process's: more than 2 s after its time (handoff/leftovers.h).
OWNER_CLOCK_SLACK_S = 2.2


def seam_object(directory):
    return harness.test_object(directory, "fault_seam.cpp")


def run_with_faults(exe, faults, log, args=(), start=None, debug=False):
    """Runs exe with the faults (the seam's text); the strikes it logged."""
    if os.path.exists(log):
        os.remove(log)
    env = {"ONEFILE_TEST_FAULTS": faults, "ONEFILE_TEST_FAULT_LOG": harness.to_windows(log)}
    result = harness.run(exe, list(args), env=env, start=start, timeout=120, debug=debug)
    strikes = []
    if os.path.exists(log):
        with open(log) as f:
            strikes = f.read().split()
    return result, strikes


class UnpackingAndCleanupFaultTest(unittest.TestCase):
    """Per-run launchers of the DLL form, with a payload of one frame and
    one of frames and pieces; their directories are "fault_<kind>_<pid>_
    <time>" in the temporary directory, so that only this module's
    launchers sweep them, and the clean-up's faults meet no other leftover
    in a sweep."""

    TEMPLATES = {"unpack": "{TEMP}\\fault_unpack_{PID}_{TIME}", "clean": "{TEMP}\\fault_clean_{PID}_{TIME}"}

    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("faults")
        seam = seam_object(cls.scratch)
        cls.data = {"a.txt": b"a" * 5000, "sub\\b.txt": b"b" * 7000}
        raw = harness.app_payload(list(cls.data.items()))
        cls.single = harness.link_launcher(cls.scratch, payloads.payload(raw), name="single",
                                           template=cls.TEMPLATES["unpack"], link=True, extra_link=[seam])
        cls.cleaning = harness.link_launcher(cls.scratch, payloads.payload(raw), name="cleaning",
                                             template=cls.TEMPLATES["clean"], link=True, extra_link=[seam])
        app = harness.read(harness.CONFIG["test_app"])
        holder = harness.read(harness.CONFIG["file_holder"])
        cls.big = bytes(range(256)) * 1200
        module = entry("test_app.dll", app) + entry("file_holder.exe", holder)
        frames = [(ENTRIES, module + entry("big.bin", b"", size=len(cls.big))),
                  (PIECE, cls.big[:100000]), (PIECE, cls.big[100000:200000]), (PIECE, cls.big[200000:]),
                  (ENTRIES, END_MARKER)]
        cls.framed = harness.link_launcher(cls.scratch, payloads.framed(frames), name="framed",
                                           template=cls.TEMPLATES["unpack"], link=True, extra_link=[seam])
        cls.log = os.path.join(cls.scratch, "strikes.txt")

    def directories_of(self, start):
        return glob.glob(os.path.join(harness.TEMP, "fault_*_*_%s" % start))

    def test_faults_in_the_unpacking_and_the_clean_up(self):
        # (label, launcher, faults, arguments, exit code, stderr pattern,
        #  what stays: "nothing", "swept later" or "whole, swept later")
        # The framed payload's first frame is written on the main thread, in
        # order, one write per file: its second write is file_holder.exe's.
        refused_for_a_while = "SetFileInformationByHandle:dispose@1-3=sharing_violation;" \
                              "NtSetInformationFile:dispose@1-3=sharing_violation"
        refused_for_good = "SetFileInformationByHandle:dispose@1+=access_denied;" \
                           "NtSetInformationFile:dispose@1+=access_denied"
        rows = [
            ("a write that finds the disk full", self.single, "WriteFile@1=disk_full", [], 2,
             NO_SPACE % b"test_app.dll", "nothing"),
            ("a write done short, as on Wine's full disk", self.framed, "WriteFile@2=short", [], 2,
             NO_SPACE % b"file_holder.exe", "nothing"),
            ("a piece written at its offset finds the disk full", self.framed, "NtWriteFile@2=disk_full", [], 2,
             NO_SPACE % b"big.bin", "nothing"),
            ("a volume with nothing free", self.framed, "NtQueryVolumeInformationFile@1=no_space", [], 2,
             NO_SPACE % b"test_app.dll", "nothing"),
            ("a file held by someone else as it is made", self.single, "NtCreateFile:create@3=sharing_violation",
             [], 2, OPEN % b"a.txt", "swept later"),
            ("a write refused", self.framed, "WriteFile@2=access_denied", [], 2, UNPACK % 5, "swept later"),
            ("deletions refused for a while", self.cleaning, refused_for_a_while, ["--exit=7"], 7, rb"^$",
             "nothing"),
            ("deletions refused for good", self.cleaning, refused_for_good, ["--exit=7"], 7, rb"^$",
             "whole, swept later"),
        ]
        left = []
        for label, exe, faults, args, code, stderr, stays in rows:
            with self.subTest(label):
                start = str(filetime_now())
                result, strikes = run_with_faults(exe, faults, self.log, args, start=start)
                self.assertTrue(strikes, "the fault never struck: %r" % (result,))
                self.assertEqual(result.code, code, result)
                self.assertRegex(result.stderr, stderr)
                found = self.directories_of(start)
                if stays == "nothing":
                    self.assertEqual(found, [], result)
                    continue
                self.assertEqual(len(found), 1, result)
                if stays.startswith("whole"):
                    self.assertEqual(harness.file_tree(found[0]), dict(self.data, **{
                        "test_app.dll": harness.read(harness.CONFIG["test_app"]),
                        "file_holder.exe": harness.read(harness.CONFIG["file_holder"])}))
                left += found
        # What the failed runs left is theirs alone: a later start of the
        # same template sweeps it, as it sweeps a killed run's.
        time.sleep(OWNER_CLOCK_SLACK_S)
        for exe in (self.single, self.cleaning):
            result = harness.run(exe, start=str(filetime_now()))
            self.assertEqual(result.code, 0, result)
        self.assertEqual([d for d in left if os.path.exists(d)], [])

    def test_a_folder_above_a_links_target_that_cannot_be_opened(self):
        # The run directories' folder a link to a folder deeper elsewhere,
        # one folder above its target ("shut") refused to every open, as a
        # folder the user may neither pass nor read: the way is held through
        # the link, and the run goes on (before, it was refused as "not a
        # leftover").
        scratch = os.path.join(self.scratch, "linked")
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(os.path.join(scratch, "elsewhere", "shut", "runs"))
        os.symlink(os.path.join(scratch, "elsewhere", "shut", "runs"), os.path.join(scratch, "runs"))
        raw = harness.app_payload(list(self.data.items()))
        exe = harness.link_launcher(scratch, payloads.payload(raw), name="linked",
                                    template="{PROGRAM_DIR}\\runs\\fault_linked_{PID}_{TIME}", link=True,
                                    extra_link=[seam_object(scratch)])
        for label, faults in [("every folder open", None),
                              ("a folder above the link's target shut", "CreateFileW:folder:shut@1+=access_denied")]:
            with self.subTest(label):
                if faults is None:
                    result = harness.run(exe, ["--print-dir", "--exit=7"])
                else:
                    result, strikes = run_with_faults(exe, faults, self.log, ["--print-dir", "--exit=7"])
                    self.assertTrue(strikes, result)
                self.assertEqual((result.code, result.stderr), (7, b""), result)
                module_dir = result.value("module_dir")
                self.assertIn("\\runs\\fault_linked_", module_dir)
                self.assertEqual(os.listdir(os.path.join(scratch, "elsewhere", "shut", "runs")), [])

class StopDuringCreateTest(unittest.TestCase):
    """Ctrl+C while a file's create is under way, held there by the seam
    until the stop event has come: the frame-0 file of a program-form
    launcher whose program is cut into pieces (still open when the first
    frame ends), and a worker's create held past the handler's wait for the
    unpacking to halt (the handler then goes on while the worker is still
    inside its create, whose directory handle it must not close under it).
    Nothing of the run is left, no application starts, and the worker never
    uses a handle that no longer names the target directory."""

    TEMPLATE = "{TEMP}\\fault_stop_{PID}_{TIME}\\app"

    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("faults_stop")
        seam = seam_object(cls.scratch)
        program = harness.read(harness.CONFIG["test_program"])
        half = len(program) // 2
        program_frames = [(ENTRIES, entry("app.exe", b"", size=len(program))), (PIECE, program[:half]),
                          (PIECE, program[half:]), (ENTRIES, END_MARKER)]
        cls.program_form = harness.link_launcher(cls.scratch, payloads.framed(program_frames), name="stop_program",
                                                 template=cls.TEMPLATE, program_module=True, link=True,
                                                 extra_link=[seam])
        # Frames enough that the workers take some of them.
        app = harness.read(harness.CONFIG["test_app"])
        dll_frames = [(ENTRIES, entry("test_app.dll", app))] + \
                     [(ENTRIES, entry("w%02d.txt" % i, b"w" * 4000)) for i in range(16)] + \
                     [(ENTRIES, END_MARKER)]
        cls.dll_form = harness.link_launcher(cls.scratch, payloads.framed(dll_frames), name="stop_workers",
                                             template=cls.TEMPLATE, link=True, extra_link=[seam])
        cls.log = os.path.join(cls.scratch, "strikes.txt")

    def interrupt(self, exe, faults):
        """Runs exe with faults, sends Ctrl+C once the fault has struck; the
        result and the log's lines."""
        if os.path.exists(self.log):
            os.remove(self.log)
        run = LiveRun(exe, ["--print-dir", "--exit=7"], via_runner=True,
                      env={"ONEFILE_TEST_FAULTS": faults, "ONEFILE_TEST_FAULT_LOG": harness.to_windows(self.log)})
        deadline = time.monotonic() + 60
        while not os.path.exists(self.log) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(os.path.exists(self.log), "the fault never struck")
        os.kill(run.wine_pids()[0], signal.SIGINT)
        result = run.finish(timeout=60)
        with open(self.log) as f:
            return result, f.read().split()

    def test_ctrl_c_while_a_create_is_held(self):
        if len(os.sched_getaffinity(0)) < 2:
            self.skipTest("one processor: the launcher starts no worker")
        rows = [("program form, its file open at frame 0's end", self.program_form,
                 "NtCreateFile:create@1=held_to_stop", "NtCreateFile:create@1"),
                ("a worker's create past the handler's wait", self.dll_form,
                 "NtCreateFile:worker@1=held_past_wait", "NtCreateFile:worker@1")]
        for label, exe, faults, strike in rows:
            with self.subTest(label):
                result, logged = self.interrupt(exe, faults)
                self.assertEqual(logged, [strike], result)
                self.assertEqual((result.stdout, result.stderr), (b"", b""), result)
                self.assertNotEqual(result.code, 7, result)
                self.assertEqual(glob.glob(os.path.join(harness.TEMP, "fault_stop_*_%s" % result.start)), [],
                                 result)


class CacheFaultTest(unittest.TestCase):
    """A cache launcher of the DLL form (onefile pack --cache), linked again
    from its resources with the seam."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("cache_faults")
        cls.folder_name = "onefile-fault-cache-%d" % os.getpid()
        cls.folder = os.path.join(LOCAL, cls.folder_name)
        cls.files = {"test_app.dll": harness.read(harness.CONFIG["test_app"]),
                     "file_holder.exe": harness.read(harness.CONFIG["file_holder"]),
                     "sub\\data.txt": b"data " * 100, "sub\\big.bin": bytes(range(256)) * 5000}
        app_dir = harness.write_tree(os.path.join(cls.scratch, "app"), cls.files)
        packed = pack(cls.scratch, app_dir, "test_app.dll", "packed", cls.folder_name)
        cls.exe = relinked(cls.scratch, packed, "cached", [seam_object(cls.scratch)])
        cls.log = os.path.join(cls.scratch, "strikes.txt")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def entries(self):
        """The folder's entries but the sweep's note."""
        return sorted(n for n in os.listdir(self.folder) if not n.endswith(".sweep")) \
            if os.path.isdir(self.folder) else []

    def cache_dir(self):
        found = [n for n in self.entries() if re.fullmatch(r"[0-9a-f]{16}-[0-9a-f]{32}(-admin)?", n)]
        return os.path.join(self.folder, found[0]) if len(found) == 1 else None

    def assert_from_cache(self, result):
        self.assertEqual(result.code, 7, result)
        self.assertEqual(harness.to_unix(result.value("module_dir")).rstrip("/"), self.cache_dir(), result)
        self.assertEqual(self.entries(), [os.path.basename(self.cache_dir())])
        self.assertEqual(harness.file_tree(self.cache_dir()), self.files)

    def module_made(self):
        """When the cached module was written (its inode's change time)."""
        return os.stat(os.path.join(self.cache_dir(), "test_app.dll")).st_ctime_ns

    def test_a_read_refused_in_the_check_makes_the_cache_again(self):
        made = harness.run(self.exe, ["--print-dir", "--exit=7"])
        self.assert_from_cache(made)
        before = self.module_made()
        result, strikes = run_with_faults(self.exe, "NtReadFile@1=access_denied", self.log,
                                          ["--print-dir", "--exit=7"])
        self.assertEqual(strikes, ["NtReadFile@1"])
        self.assert_from_cache(result)
        remade = self.module_made()
        self.assertGreater(remade, before)
        later = harness.run(self.exe, ["--print-dir", "--exit=7"])
        self.assert_from_cache(later)
        self.assertEqual(self.module_made(), remade)

    def test_a_cache_that_cannot_be_moved_into_place_runs_per_run(self):
        result, strikes = run_with_faults(self.exe, "SetFileInformationByHandle:rename@1+=sharing_violation",
                                          self.log, ["--print-dir", "--exit=7"])
        self.assertTrue(strikes)
        self.assertEqual(result.code, 7, result)
        module_dir = harness.to_unix(result.value("module_dir")).rstrip("/")
        self.assertEqual(os.path.realpath(os.path.dirname(module_dir)), os.path.realpath(harness.TEMP), result)
        self.assertFalse(os.path.exists(module_dir))
        self.assertEqual(self.entries(), [])
        made = harness.run(self.exe, ["--print-dir", "--exit=7"])
        self.assert_from_cache(made)

    def test_a_folder_on_the_way_that_cannot_be_held_makes_the_start_per_run(self):
        # Folders below the volume's root that can be opened for their
        # attributes only, as folders the user may not traverse: such a
        # handle holds nothing, so the cache's way could be renamed. Rows: a
        # cache there already (the first folder of its way below the root so), none yet
        # (every folder so: the per-run start takes them as they are).
        for label, made, faults in [("a cache there", True, "CreateFileW:traverse@1=access_denied"),
                                    ("no cache yet", False, "CreateFileW:traverse@1+=access_denied")]:
            with self.subTest(label):
                shutil.rmtree(self.folder, ignore_errors=True)
                if made:
                    self.assert_from_cache(harness.run(self.exe, ["--print-dir", "--exit=7"]))
                before = self.entries()
                result, strikes = run_with_faults(self.exe, faults, self.log, ["--print-dir", "--exit=7"],
                                                  debug=True)
                self.assertIn("CreateFileW:traverse@1", strikes)
                self.assertEqual(result.code, 7, result)
                module_dir = harness.to_unix(result.value("module_dir")).rstrip("/")
                self.assertEqual(os.path.realpath(os.path.dirname(module_dir)), os.path.realpath(harness.TEMP),
                                 result)
                self.assertFalse(os.path.exists(module_dir))
                self.assertTrue(any("cache: a folder on the way cannot be held" in t for t in result.texts),
                                result.texts)
                self.assertEqual(self.entries(), before)
                if made:
                    self.assertEqual(harness.file_tree(self.cache_dir()), self.files)

    def test_a_full_disk_while_the_cache_is_made(self):
        # The first frame is written first, on the main thread: its first
        # file is the module.
        result, strikes = run_with_faults(self.exe, "WriteFile@1=disk_full", self.log, ["--exit=7"])
        self.assertEqual(strikes, ["WriteFile@1"])
        self.assertEqual((result.code, result.stdout), (2, b""), result)
        self.assertRegex(result.stderr, NO_SPACE % b"test_app.dll")
        self.assertEqual(self.entries(), [])


if __name__ == "__main__":
    unittest.main()
