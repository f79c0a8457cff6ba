"""Console stop events against the launcher's process lifecycle: Ctrl+C
while the parent is still unpacking starts no application and leaves
nothing (in the program form too, where the parent holds the program's file
from its writing to its start); Ctrl+C while the application runs ends the launcher with the
application's own exit code when the application ends by itself.

Ctrl+C is SIGINT to the Wine processes of a launcher started by the console
program run_child.exe (see test_cleanup for why both processes are
signalled)."""

import glob
import os
import signal
import time
import unittest

import harness
from harness import parallel
import payloads
from live_run import SENTINELS, LiveRun, guarded_directory, module_dir_unix, sentinels_left

# Unpacking takes the parent about a quarter of a second for this much under Wine.
PADDING = 128 << 20
TAIL_FILES = 300


def target_of(start):
    found = glob.glob(os.path.join(harness.TEMP, "onefile_*_%s" % start))
    return found[0] if found else None


def size_of(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return -1


class UnpackingInterruptedTest(unittest.TestCase):
    def test_ctrl_c_while_unpacking_starts_nothing_and_leaves_nothing(self):
        scratch = harness.scratch("stop_unpacking")
        tail = [("tail\\%03d.txt" % i, b"tail %d" % i) for i in range(TAIL_FILES)]
        rest = [("padding.bin", bytes(PADDING))] + tail
        with open(harness.CONFIG["test_program"], "rb") as f:
            program = f.read()
        with open(harness.CONFIG["program_helper"], "rb") as f:
            helper = f.read()
        forms = [
            ("DLL form", harness.link_launcher(scratch, payloads.payload(harness.app_payload(rest), level=3))),
            ("program form", harness.link_launcher(scratch, payloads.payload(payloads.entries(
                [("tool.exe", program), ("program_helper.dll", helper)] + rest), level=3),
                name="program_form", program_module=True)),
        ]
        # When to press Ctrl+C: a test on the target directory. The last
        # rows come after the big file, while the many small ones are
        # written: the end of unpacking, right before the child's start.
        moments = [
            ("half the padding", lambda target: size_of(os.path.join(target, "padding.bin")) >= PADDING // 2),
            ("padding complete", lambda target: size_of(os.path.join(target, "padding.bin")) >= PADDING),
            ("tail begun", lambda target: os.path.exists(os.path.join(target, "tail", "000.txt"))),
            ("tail half written", lambda target: os.path.exists(
                os.path.join(target, "tail", "%03d.txt" % (TAIL_FILES // 2)))),
        ]
        rows = [(form + ", " + moment, exe, ready) for form, exe in forms for moment, ready in moments]

        last = os.path.join("tail", "%03d.txt" % (TAIL_FILES - 1))

        def launch(row):
            label, exe, ready = row
            cwd = guarded_directory(os.path.join(scratch, label.replace(" ", "_").replace(",", "")))
            run = LiveRun(exe, ["--print-dir", "--stderr=application_ran", "--exit=7"], via_runner=True, cwd=cwd)
            deadline = time.monotonic() + 30
            target, parent = None, None
            while time.monotonic() < deadline:
                if target is None:
                    target = target_of(run.start)
                    # Found before the moment comes, so the signal goes at once.
                    parent = run.wine_pids()[0] if target is not None else None
                elif ready(target):
                    break
                time.sleep(0.0005)
            # A row whose unpacking had ended when the signal went is too late
            # to say anything: its child may have started, as it should.
            late = target is not None and os.path.exists(os.path.join(target, last))
            os.kill(parent, signal.SIGINT)
            result = run.finish(timeout=30)
            return dict(target=target, late=late, result=result, cwd=cwd)

        outcomes = parallel(launch, rows, workers=2)
        for (label, _, _), row in zip(rows, outcomes):
            with self.subTest(label):
                result = row["result"]
                self.assertIsNotNone(row["target"], result)
                self.assertEqual(result.target_dirs(), [], result)
                self.assertEqual(sentinels_left(row["cwd"]), SENTINELS)
                if row["late"]:
                    print("%s: unpacking had ended before Ctrl+C" % label)
                    continue
                # Nothing at all from a child: neither the application nor
                # a second run that finds its module deleted.
                self.assertEqual((result.stdout, result.stderr), (b"", b""), result)
                self.assertNotEqual(result.code, 7, result)
        self.assertLessEqual(sum(row["late"] for row in outcomes), len(forms))


class ApplicationCodeTest(unittest.TestCase):
    def test_application_that_handles_ctrl_c_gives_its_own_exit_code(self):
        scratch = harness.scratch("stop_code")
        exe = harness.link_launcher(scratch, payloads.payload(harness.app_payload()))
        cwd = guarded_directory(scratch)
        code = 0xE000002A  # all 32 bits pass
        run = LiveRun(exe, ["--ctrl-exit=%#x" % code, "--print-dir", "--sleep=30000", "--stderr=slept"],
                      via_runner=True, cwd=cwd)
        target = module_dir_unix(run.wait_for("module_dir"))
        pids = run.wine_pids()
        self.assertEqual(len(pids), 2, pids)
        for pid in pids:
            os.kill(pid, signal.SIGINT)
        result = run.finish(timeout=25)
        self.assertNotIn(b"slept", result.stderr, result)
        self.assertEqual(result.code, code, "%#x: %r" % (result.code, result))
        self.assertFalse(os.path.exists(target))
        self.assertEqual(sentinels_left(cwd), SENTINELS)


if __name__ == "__main__":
    unittest.main()
