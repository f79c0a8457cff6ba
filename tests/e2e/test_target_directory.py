"""The target directory is the run's own: a directory that is there already
is used only when it is a leftover of this launcher's (and then emptied
first); anything else, and a directory that a live run holds, ends the run
with the refusal message before anything is written or deleted. The
clean-up deletes by handle: a directory swapped for a link while the walk
runs (a thread of the test's own does the swaps) loses nothing outside.

Fixed templates ("{TEMP}\\<kind>_{TIME}") make the target directory known
before the run, so the tests can plant things there."""

import ctypes
import os
import shutil
import threading
import time
import unittest

import harness
from harness import text_mode, parallel, file_tree, entries_below
import payloads
from live_run import LiveRun, module_dir_unix

REFUSED_FORMAT = "Error, target directory '%s' exists and is not a leftover of this launcher.\n"
HALT = [("first.txt", b"1"), ("x\\y", b"y"), ("x", b"x")]


def fixed(kind):
    template = "{TEMP}\\" + kind + "_{TIME}"
    return template


def target_of(kind, start):
    return os.path.join(harness.TEMP, "%s_%s" % (kind, start))


def make_victim(path):
    os.makedirs(os.path.join(path, "inner"))
    for name in ("keep.txt", os.path.join("inner", "keep.txt")):
        with open(os.path.join(path, name), "w") as f:
            f.write("keep " + name)
    return file_tree(path)


class ExistingDirectoryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("target_existing")
        cls.payload = payloads.payload(harness.app_payload([("docs\\note.txt", b"from the payload")]))

    def refused(self, result, target):
        expected = text_mode(REFUSED_FORMAT % harness.to_windows(target))
        self.assertEqual((result.code, result.stdout, result.stderr), (2, b"", expected))

    def test_planted_directories_are_refused_and_kept(self):
        # What a process of the user can put at a target path it can
        # predict: a directory with a link to the victim's folder where the
        # payload has a directory, one with the user's own files (as
        # "{CACHE_DIR}" alone would name), and a plain file.
        victim = os.path.join(self.scratch, "victim")
        victim_files = make_victim(victim)
        exe = harness.link_launcher(self.scratch, self.payload, name="planted", template=fixed("planted"))
        rows = ["link inside", "user files", "a file"]
        starts = {row: harness.new_start() for row in rows}
        planted = {}
        for row in rows:
            target = target_of("planted", starts[row])
            if row == "a file":
                with open(target, "w") as f:
                    f.write("a file of the user's")
            else:
                os.makedirs(target)
                with open(os.path.join(target, "mine.txt"), "w") as f:
                    f.write("the user's own")
                if row == "link inside":
                    os.symlink(victim, os.path.join(target, "docs"))
            planted[row] = entries_below(target) if os.path.isdir(target) else None
            self.addCleanup(lambda t=target: shutil.rmtree(t) if os.path.isdir(t) and not os.path.islink(t)
                            else os.path.lexists(t) and os.unlink(t))

        results = parallel(lambda row: harness.run(exe, ["--print-dir"], start=starts[row]), rows)
        for row, result in zip(rows, results):
            with self.subTest(row):
                target = target_of("planted", starts[row])
                self.refused(result, target)
                # Nothing written, nothing deleted.
                self.assertEqual(entries_below(target) if os.path.isdir(target) else None, planted[row])
        self.assertEqual(file_tree(victim), victim_files)

    def test_an_empty_first_frame_does_not_skip_the_check(self):
        """The framed form's first frame used to make and hold the target
        directory for its first entry; a payload whose first frame held no
        entry had the next frame's entries written by a worker that took a
        planted directory as it found it, through its link: evil.txt landed
        in the victim's folder. Now a frame of no content is no frame of a
        payload, and the directory is made and held before any worker
        writes (the same payload without the empty frame is refused as a
        planted directory)."""
        victim = os.path.join(self.scratch, "frame_victim")
        victim_files = make_victim(victim)
        entries = harness.app_payload([("docs\\evil.txt", b"evil")])
        rows = [
            ("an empty first frame", [(payloads.ENTRIES, b""), (payloads.ENTRIES, entries)],
             (2, text_mode("Error, couldn't decode attached data.\n"), b"")),
            ("the same entries in one frame", [(payloads.ENTRIES, entries)], None),
        ]
        for label, frames, expected in rows:
            with self.subTest(label):
                name = label.replace(" ", "_")
                exe = harness.link_launcher(self.scratch, payloads.framed(frames), name=name, template=fixed(name))
                start = harness.new_start()
                target = target_of(name, start)
                os.makedirs(target)
                os.symlink(victim, os.path.join(target, "docs"))
                self.addCleanup(shutil.rmtree, target, True)
                result = harness.run(exe, ["--print-dir"], start=start)
                if expected is None:
                    self.refused(result, target)
                else:
                    self.assertEqual((result.code, result.stdout, result.stderr), expected, result)
                self.assertEqual(entries_below(target), ["docs"])
                self.assertEqual(file_tree(victim), victim_files)

    def test_a_link_to_a_folder_of_the_launchers_look_is_refused(self):
        # A link at the target path to a folder elsewhere that bears the
        # launcher's own rights (under Wine, mode 0750) and the same name:
        # Wine opens the link as that folder, whose last name matches. Before
        # its recorded folder was compared too, the run emptied the victim,
        # unpacked into it and deleted it.
        exe = harness.link_launcher(self.scratch, self.payload, name="linked", template=fixed("linked"))
        start = harness.new_start()
        target = target_of("linked", start)
        victim = os.path.join(self.scratch, "elsewhere", os.path.basename(target))
        victim_files = make_victim(victim)
        os.chmod(victim, 0o750)
        os.symlink(victim, target)
        self.addCleanup(lambda: os.path.lexists(target) and os.unlink(target))
        result = harness.run(exe, ["--print-dir"], start=start)
        self.refused(result, target)
        self.assertEqual(file_tree(victim), victim_files)

    def test_a_directory_that_a_live_run_holds_is_refused(self):
        exe = harness.link_launcher(self.scratch, self.payload, name="held", template=fixed("held"))
        live = LiveRun(exe, ["--print-dir", "--wait-stdin", "--exit=5"])
        try:
            target = module_dir_unix(live.wait_for("module_dir"))
            before = file_tree(target)
            second = harness.run(exe, ["--print-dir"], start=live.start)
            self.refused(second, target)
            # The live run's files are untouched by the second run.
            self.assertEqual(file_tree(target), before)
            live.release()
        finally:
            ended = live.finish()
        self.assertEqual(ended.code, 5, ended)
        self.assertFalse(os.path.exists(target))

    def test_an_own_leftover_is_emptied_and_used(self):
        # A run that fails after unpacking leaves its directory (fatal
        # endings never clean up); the next run with the same target takes
        # it, without the stale files, and deletes it at its end.
        start = harness.new_start()
        failing = harness.link_launcher(self.scratch, payloads.payload(payloads.entries(HALT)), name="fails",
                                        template=fixed("leftover"))
        first = harness.run(failing, start=start)
        target = target_of("leftover", start)
        self.assertEqual(first.code, 2, first)
        self.assertEqual(sorted(file_tree(target)), ["first.txt", "x\\y"])
        exe = harness.link_launcher(self.scratch, self.payload, name="reuses", template=fixed("leftover"))
        live = LiveRun(exe, ["--print-dir", "--wait-stdin"], start=start)
        try:
            self.assertEqual(module_dir_unix(live.wait_for("module_dir")), target)
            self.assertEqual(sorted(file_tree(target)), ["docs\\note.txt", "file_holder.exe", "test_app.dll"])
            live.release()
        finally:
            ended = live.finish()
        self.assertEqual(ended.code, 0, ended)
        self.assertFalse(os.path.exists(target))


class SwappedDuringDeletionTest(unittest.TestCase):
    """A thread of the test replaces directories of the tree by links to a
    victim directory (Unix links, which Wine shows as directory links;
    renames from Unix pass Wine's share modes, so this tests the walk's own
    checks): every tenth before the run ends, so the walk always meets
    links where it made directories, and the rest while the walk runs, so
    some are listed as directories and are links by the time the walk
    turns to them (how many depends on the machine's speed and is printed).
    Whatever the walk meets, the victim keeps every file."""

    DIRECTORIES = 300

    def test_victim_survives_swaps_during_the_walk(self):
        scratch = harness.scratch("target_swapped")
        files = [("d%03d\\f.txt" % i, b"file %d" % i) for i in range(self.DIRECTORIES)]
        exe = harness.link_launcher(scratch, payloads.payload(harness.app_payload(files)))
        victim = os.path.join(scratch, "victim")
        victim_files = make_victim(victim)
        moved = os.path.join(scratch, "moved")
        os.makedirs(moved)
        live = LiveRun(exe, ["--print-dir", "--wait-stdin", "--exit=3"])
        target = module_dir_unix(live.wait_for("module_dir"))
        self.addCleanup(shutil.rmtree, target, True)

        def swap_for_link(name):
            os.rename(os.path.join(target, name), os.path.join(moved, name))
            os.symlink(victim, os.path.join(target, name))

        names = ["d%03d" % i for i in range(self.DIRECTORIES)]
        before = names[::10]
        for name in before:
            swap_for_link(name)
        racing = [name for name in names if name not in before]
        raced = []

        def walk_started():
            return any(not os.path.exists(os.path.join(target, name, "f.txt")) for name in racing)

        def swap_during_walk():
            # From the walk's first deletion on, every directory it has not
            # reached yet is swapped.
            deadline = time.monotonic() + 30
            while not walk_started():
                if time.monotonic() > deadline:
                    return
            for name in racing:
                if not os.path.isdir(os.path.join(target, name)):
                    continue
                try:
                    swap_for_link(name)
                    raced.append(name)
                except OSError:
                    break  # the walk got there first, or the tree is gone

        swapper = threading.Thread(target=swap_during_walk)
        live.release()
        swapper.start()
        result = live.finish()
        swapper.join()
        print("%d of %d directories swapped for links before the run's end, %d during the walk"
              % (len(before), self.DIRECTORIES, len(raced)))
        self.assertEqual(result.code, 3, result)
        self.assertEqual(file_tree(victim), victim_files)
        # What the walk may leave: the links (Wine cannot remove a Unix link
        # to a directory), never a file of the tree's.
        if os.path.lexists(target):
            for name in os.listdir(target):
                self.assertTrue(os.path.islink(os.path.join(target, name)), name)


def exchange(a, b):
    """Swaps the names a and b in one step (renameat2's RENAME_EXCHANGE), so
    that no moment passes with neither in place."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.renameat2(-100, os.fsencode(a), -100, os.fsencode(b), 2) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error), a)


class SwappedDuringUnpackingTest(unittest.TestCase):
    """While the parent unpacks, a folder it made in the target directory is
    swapped for a link to a victim folder (a Unix link, which Wine follows
    even when asked to open the link itself; swapped from Unix, where share
    modes do not apply, in one step). The files still to come for that
    folder must not land in the victim: they go into the folder held or are
    refused ("failed to open"), whichever the walk meets. Rows: the folder's
    files one after the other in a single frame, and a framed payload whose
    threads go back and forth between two folders (each file walks again
    from the target directory)."""

    FILES = 3000

    def test_files_never_land_in_the_victim(self):
        scratch = harness.scratch("swapped_unpacking")
        kind = "swap_unpack"
        content = b"x" * 2000
        alone = harness.app_payload([("sub\\%04d.txt" % i, content) for i in range(self.FILES)])
        app = harness.read(harness.CONFIG["test_app"])
        frames = [(payloads.ENTRIES, payloads.entry("test_app.dll", app))]
        for group in range(0, self.FILES, 100):
            frames.append((payloads.ENTRIES, b"".join(
                payloads.entry("%s\\%04d.txt" % (folder, i), content)
                for i in range(group, group + 100) for folder in ("alt", "sub"))))
        frames.append((payloads.ENTRIES, payloads.END_MARKER))
        rows = [("one folder's files in a row", payloads.payload(alone)),
                ("two folders in turn, on threads", payloads.framed(frames))]
        for label, payload in rows:
            with self.subTest(label):
                exe = harness.link_launcher(scratch, payload, name=label.split()[0], template=fixed(kind))
                victim = os.path.join(scratch, "victim")
                shutil.rmtree(victim, ignore_errors=True)
                victim_files = make_victim(victim)
                live = LiveRun(exe, ["--exit=3"])
                target = target_of(kind, live.start)
                self.addCleanup(shutil.rmtree, target, True)
                folder = os.path.join(target, "sub")
                link = os.path.join(target, "sub.link")
                deadline = time.monotonic() + 30
                while not os.path.exists(os.path.join(folder, "0000.txt")) and time.monotonic() < deadline:
                    time.sleep(0.0005)
                os.symlink(victim, link)
                exchange(folder, link)
                late = os.path.exists(os.path.join(link, "%04d.txt" % (self.FILES - 1)))
                result = live.finish()
                self.assertFalse(late, "the unpacking had ended before the swap")
                self.assertEqual(file_tree(victim), victim_files, result)
                self.assertIn(result.code, (2, 3), result)


if __name__ == "__main__":
    unittest.main()
