"""Deletion of the target directory: after a normal run, with a file still
held open for a moment, on Ctrl+C (an application that ends on the event
and one that ignores it), for trees deeper than the shell's path limit,
with links inside that point out of the tree, and the per-run directories
that a template makes above the target.

Every launcher here runs in a guarded current directory: a clean-up that
strays out of the target directory shows as missing sentinel files."""

import os
import shutil
import signal
import stat
import time
import unittest

from cases import case
import harness
from harness import parallel, entries_below
import payloads
from live_run import SENTINELS, LiveRun, deep_name, guarded_directory, module_dir_unix, sentinels_left


class NormalAndRetryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("cleanup")

    def test_normal_run_leaves_nothing(self):
        files = [("sub\\deeper\\data.txt", b"deep data"), ("sub\\other.txt", b"other"),
                 ("read_only.txt", b"marked read-only by the test"), ("top.bin", bytes(range(256)) * 64)]
        exe = harness.link_launcher(self.scratch, payloads.payload(harness.app_payload(files)), name="normal")
        cwd = guarded_directory(os.path.join(self.scratch, "normal"))
        run = LiveRun(exe, ["--print-dir", "--wait-stdin", "--exit=9"], cwd=cwd)
        target = module_dir_unix(run.wait_for("module_dir"))
        for name, content in files:
            with open(os.path.join(target, name.replace("\\", "/")), "rb") as f:
                self.assertEqual(f.read(), content, name)
        # Seen by the platform as FILE_ATTRIBUTE_READONLY.
        os.chmod(os.path.join(target, "read_only.txt"), stat.S_IRUSR | stat.S_IRGRP)
        run.release()
        result = run.finish()
        self.assertEqual(result.code, 9, result)
        self.assertFalse(os.path.exists(target), entries_below(target) if os.path.exists(target) else None)
        self.assertEqual(sentinels_left(cwd), SENTINELS)

    def test_file_held_after_the_application_returned(self):
        # file_holder.exe (in the payload) keeps data.bin open without
        # sharing for the given time after run_code has returned. Half a
        # second is within the retry loop's two seconds, so everything
        # goes; eight seconds outlast it: the launcher ends the holder,
        # which would end with it anyway (the job), and deletes the rest;
        # built to keep its children, it gives up, ends with the
        # application's code and leaves the held file.
        payload = payloads.payload(harness.app_payload([("data.bin", b"held" * 1000)]))
        exe = harness.link_launcher(self.scratch, payload, name="held")
        # A name of its own, which no other launch's leftover sweep takes
        # for one of its own directories while the test looks at it.
        kept = harness.link_launcher(self.scratch, payload, name="held_kept", keep_children=True,
                                     template="{TEMP}\\held_kept_{PID}_{TIME}")
        cwd = guarded_directory(os.path.join(self.scratch, "held"))
        # The directory itself held: a program whose current directory it
        # is (its image elsewhere) runs on for about a second, so the tree
        # empties at once and the directory can go only in a later round.
        rows = [case("within the retries", hold=["--hold=data.bin,500"], deleted=True, exe=exe),
                case("past the retries", hold=["--hold=data.bin,8000"], deleted=True, exe=exe),
                case("past the retries, children kept", hold=["--hold=data.bin,8000"], deleted=False, exe=kept),
                case("the directory itself, within the retries", hold=["--cwd-holder=2"], deleted=True, exe=exe)]

        def launch(row):
            return harness.run(row.exe, ["--print-dir"] + row.hold + ["--exit=4"], cwd=cwd)

        for row, result in zip(rows, parallel(launch, rows)):
            deleted = row.deleted
            with self.subTest(row.name):
                self.assertEqual(result.code, 4, result)
                self.assertEqual(result.stderr, b"", result)
                target = module_dir_unix(result)
                print("%s: launcher ran %.2f s" % (row.name, result.elapsed))
                if row.hold[0].startswith("--cwd-holder"):
                    self.assertIn("cwd_held", result.lines(), result)
                if deleted:
                    self.assertFalse(os.path.exists(target), entries_below(target) if os.path.exists(target) else None)
                else:
                    self.assertTrue(os.path.isfile(os.path.join(target, "data.bin")))
                    self.assertNotIn("test_app.dll", os.listdir(target))
                    shutil.rmtree(target, ignore_errors=True)
        self.assertEqual(sentinels_left(cwd), SENTINELS)


class MadeAncestorsTest(unittest.TestCase):
    """A template with {PID} or {TIME} above its last component makes a
    per-run directory that holds the target; the clean-up removes, deepest
    first, every directory the run made that is empty at the end, and
    nothing it did not make: not an ancestor that was there before, nor one
    that someone else filled meanwhile."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("made_ancestors")
        cls.payload = payloads.payload(harness.app_payload([("sub\\data.txt", b"data")]))

    def run_held(self, name, template, while_running=None, cwd=None):
        exe = harness.link_launcher(self.scratch, self.payload, name=name, template=template)
        run = LiveRun(exe, ["--print-dir", "--wait-stdin", "--exit=5"], cwd=cwd)
        target = module_dir_unix(run.wait_for("module_dir"))
        if while_running is not None:
            while_running(target)
        run.release()
        result = run.finish()
        self.assertEqual(result.code, 5, result)
        self.assertFalse(os.path.exists(target), target)
        return target

    def test_per_run_directories_above_the_target_go(self):
        for template, levels in [("{TEMP}\\i27_made_{PID}_{TIME}\\run", 1),
                                 ("{TEMP}\\i27_made2_{PID}\\{TIME}\\deeper\\run", 3)]:
            with self.subTest(template):
                target = self.run_held("made%d" % levels, template)
                top = target
                for _ in range(levels):
                    top = os.path.dirname(top)
                self.assertFalse(os.path.exists(top), entries_below(top) if os.path.exists(top) else top)
                self.assertTrue(os.path.isdir(os.path.dirname(top)))  # Temp itself stays
        # Relative: below the current directory, which stays as it was.
        cwd = guarded_directory(os.path.join(self.scratch, "relative"))
        target = self.run_held("relative", "i27_rel_{PID}_{TIME}\\run", cwd=cwd)
        self.assertEqual(os.path.dirname(os.path.dirname(target)), cwd)
        self.assertFalse(os.path.exists(os.path.dirname(target)))
        self.assertEqual(sentinels_left(cwd), SENTINELS)

    def test_directories_it_did_not_make_or_that_are_not_empty_stay(self):
        # An ancestor that was there before the run stays, even empty.
        found = os.path.join(harness.TEMP, "i27_found_parent")
        shutil.rmtree(found, ignore_errors=True)
        os.makedirs(found)
        target = self.run_held("found", "{TEMP}\\i27_found_parent\\run_{PID}_{TIME}\\run")
        self.assertFalse(os.path.exists(os.path.dirname(target)))  # made by the run
        self.assertTrue(os.path.isdir(found))
        self.assertEqual(os.listdir(found), [])
        os.rmdir(found)

        # A made directory that someone else wrote into stays with what is
        # in it, and so does every one above it; the target still goes.
        def plant(target):
            with open(os.path.join(os.path.dirname(target), "not_the_runs.txt"), "wb") as f:
                f.write(b"someone else's")

        target = self.run_held("filled", "{TEMP}\\i27_filled_{PID}\\{TIME}\\run", while_running=plant)
        per_time = os.path.dirname(target)
        self.assertEqual(os.listdir(per_time), ["not_the_runs.txt"])
        shutil.rmtree(os.path.dirname(per_time))


class InterruptionTest(unittest.TestCase):
    """Ctrl+C as SIGINT to the launcher's Wine processes. Started by the
    console program run_child.exe, the launcher has a console, so Wine
    turns the signal into CTRL_C_EVENT. Wine puts each process in a group
    of its own, so a console's Ctrl+C, which reaches every process on the
    console, is modelled by signalling the parent and the child."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("cleanup_interrupt")
        cls.exe = harness.link_launcher(cls.scratch, payloads.payload(harness.app_payload()))
        cls.cwd = guarded_directory(cls.scratch)

    def interrupt(self, args):
        run = LiveRun(self.exe, args + ["--sleep=30000", "--stderr=slept", "--exit=7"],
                      via_runner=True, cwd=self.cwd)
        target = module_dir_unix(run.wait_for("module_dir"))
        self.assertTrue(os.path.isfile(os.path.join(target, "test_app.dll")))
        pids = run.wine_pids()
        self.assertEqual(len(pids), 2, pids)
        signalled = time.monotonic()
        for pid in pids:
            os.kill(pid, signal.SIGINT)
        # Well before the application's 30 s sleep would end.
        result = run.finish(timeout=25)
        print("%s: launcher ended %.2f s after Ctrl+C, exit code %#x" %
              (" ".join(args), run.ended_at - signalled, result.code))
        self.assertNotIn(b"slept", result.stderr, result)
        self.assertNotEqual(result.code, 7, result)
        self.assertFalse(os.path.exists(target))
        self.assertEqual(sentinels_left(self.cwd), SENTINELS)
        return run, result

    def test_application_that_ends_on_the_event(self):
        self.interrupt(["--print-dir"])

    def test_application_that_ignores_the_event_is_terminated(self):
        # The application outlives the event by two seconds (the launcher
        # gives it five) and is ended long before its sleep is over.
        _, result = self.interrupt(["--ignore-ctrl", "--print-dir", "--sleep=2000", "--stderr=still_running"])
        self.assertIn(b"still_running", result.stderr, result)


class LongPathTest(unittest.TestCase):
    def test_deep_trees_unpack_run_and_go(self):
        scratch = harness.scratch("cleanup_long")
        rows = [300, 1000]

        def launch(length):
            name = deep_name(length, "leaf_%d.txt" % length)
            content = b"%d units down" % length
            exe = harness.link_launcher(scratch, payloads.payload(harness.app_payload([(name, content)])),
                                        name="deep_%d" % length)
            # A current directory of its own for each row: a stray
            # deletion must not blur which row caused it.
            cwd = guarded_directory(os.path.join(scratch, "row_%d" % length))
            run = LiveRun(exe, ["--print-dir", "--wait-stdin", "--stderr=returning"], cwd=cwd)
            target = module_dir_unix(run.wait_for("module_dir"))
            with open(os.path.join(target, name.replace("\\", "/")), "rb") as f:
                unpacked = f.read()
            run.release()
            result = run.finish()
            returned = run.arrival("returning", "stderr")
            return dict(name=name, content=content, unpacked=unpacked, result=result, target=target, cwd=cwd,
                        after_return=run.ended_at - returned if returned else None)

        for length, row in zip(rows, parallel(launch, rows)):
            with self.subTest(units=length):
                result = row["result"]
                self.assertEqual(result.code, 0, result)
                self.assertEqual(row["unpacked"], row["content"])
                # Twenty pauses would be two seconds of this.
                print("%d units: %.3f s from run_code's return to the launcher's end" %
                      (length, row["after_return"]))
                left = entries_below(row["target"]) if os.path.exists(row["target"]) else None
                self.assertIsNone(left)
                # The shell's recursive deletion, given such a tree under
                # Wine, lost the path and emptied the current directory.
                self.assertEqual(sentinels_left(row["cwd"]), SENTINELS)


class LinkTest(unittest.TestCase):
    """A link inside the target directory to a directory outside it: the
    link goes, what it points at stays."""

    def test_links_out_of_the_tree(self):
        scratch = harness.scratch("cleanup_links")
        exe = harness.link_launcher(scratch, payloads.payload(harness.app_payload()))
        rows = ["link", "junction"]

        def launch(kind):
            outside = os.path.join(scratch, "outside_" + kind)
            os.makedirs(os.path.join(outside, "inner"))
            for name in ("keep.txt", os.path.join("inner", "keep.txt")):
                with open(os.path.join(outside, name), "w") as f:
                    f.write("keep " + name)
            cwd = guarded_directory(os.path.join(scratch, "row_" + kind))
            run = LiveRun(exe, ["--print-dir", "--%s=out,%s" % (kind, harness.to_windows(outside)),
                                "--wait-stdin"], cwd=cwd)
            target = module_dir_unix(run.wait_for("module_dir"))
            made = run.wait_for("link[out]")
            link = os.path.join(target, "out")
            how = "by the application"
            if made == "absent" and kind == "link":
                # Wine 8 accepts CreateSymbolicLinkW and makes nothing; it
                # shows a Unix symbolic link to a directory as a directory
                # symbolic link (DIRECTORY | REPARSE_POINT), so make that.
                os.symlink(outside, link)
                how = "as a Unix symbolic link"
            run.release()
            result = run.finish()
            return dict(made=made, how=how, result=result, target=target, outside=outside, link=link, cwd=cwd)

        for kind, row in zip(rows, parallel(launch, rows)):
            # What a failing row leaves (a link that may dangle) goes
            # without following it.
            self.addCleanup(shutil.rmtree, row["target"], True)
            with self.subTest(kind):
                if row["made"] not in ("ok", "absent") or (kind == "junction" and row["made"] != "ok"):
                    self.skipTest("the platform cannot make a %s here (result %s)" % (kind, row["made"]))
                print("%s made %s" % (kind, row["how"]))
                self.assertEqual(row["result"].code, 0, row["result"])
                # The shell's recursive deletion follows such a link under
                # Wine and deletes what it points at.
                self.assertEqual(entries_below(row["outside"]), ["inner", os.path.join("inner", "keep.txt"), "keep.txt"])
                self.assertEqual(sentinels_left(row["cwd"]), SENTINELS)
                if row["how"] == "by the application":
                    self.assertFalse(os.path.lexists(row["link"]))
                    self.assertFalse(os.path.exists(row["target"]))
                else:
                    # Wine 8 has no call that removes a Unix link to a
                    # directory that is not empty (RemoveDirectoryW gives
                    # 145, DeleteFileW 5, a delete disposition 145): link
                    # and target directory may stay, nothing else may.
                    if os.path.lexists(row["target"]):
                        self.assertEqual(entries_below(row["target"]), ["out"])

    def test_target_directory_replaced_by_a_link(self):
        # While the application runs, its target directory is moved away
        # and a link to another directory put in its place: the clean-up
        # may remove the link, never what it points at.
        scratch = harness.scratch("cleanup_replaced")
        exe = harness.link_launcher(scratch, payloads.payload(harness.app_payload()))
        outside = os.path.join(scratch, "outside")
        os.makedirs(os.path.join(outside, "inner"))
        for name in ("keep.txt", os.path.join("inner", "keep.txt")):
            with open(os.path.join(outside, name), "w") as f:
                f.write("keep " + name)
        cwd = guarded_directory(scratch)
        run = LiveRun(exe, ["--print-dir", "--wait-stdin"], cwd=cwd)
        target = module_dir_unix(run.wait_for("module_dir"))
        moved = target + ".moved"
        os.rename(target, moved)
        os.symlink(outside, target)
        self.addCleanup(shutil.rmtree, moved, True)
        self.addCleanup(lambda: os.path.islink(target) and os.unlink(target))
        run.release()
        result = run.finish()
        self.assertEqual(result.code, 0, result)
        self.assertEqual(entries_below(outside), ["inner", os.path.join("inner", "keep.txt"), "keep.txt"])
        self.assertEqual(sentinels_left(cwd), SENTINELS)
        # Wine cannot remove a Unix link to a directory that is not empty;
        # where it can, the link is gone.
        self.assertTrue(not os.path.lexists(target) or os.path.islink(target))


if __name__ == "__main__":
    unittest.main()
