"""The application ends with the launcher: the parent's Wine process is
killed outright (SIGKILL, as Task Manager's "End task" or a parent's
TerminateProcess would) while the application sleeps and has started a
grandchild (file_holder.exe). Both end at once, unless the launcher was
built to keep its children."""

import os
import shutil
import signal
import time
import unittest

import harness
from harness import parallel
import payloads
from processes import live_processes
from live_run import LiveRun, module_dir_unix

# The application and its grandchild are gone this soon after the parent.
GONE_WITHIN_S = 1.0


def identity(pid):
    """(pid, start time) of a live process, or None: Unix pids come round
    again quickly here, so a process is known by both."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return None if fields[0] in "ZX" else (pid, fields[19])


def alive(known):
    return known is not None and identity(known[0]) == known


def processes(start):
    """(Unix pid, argv) of the live processes whose inherited environment
    holds the run's start time."""
    marker = ("QUARLE_ONEFILE_START=%s" % start).encode()
    return [(pid, argv) for pid, argv, environment, _ in live_processes() if marker in environment]


def grandchild_pids(start):
    """Unix pids of this run's file_holder.exe (found as LiveRun finds the
    launcher's processes: its Windows command line and the run's start
    time in its inherited environment)."""
    return [pid for pid, argv in processes(start) if argv[0].lower().endswith(b"file_holder.exe")]


class KilledLauncherTest(unittest.TestCase):
    def test_application_and_grandchild_end_with_a_killed_launcher(self):
        scratch = harness.scratch("job")
        payload = payloads.payload(harness.app_payload())
        rows = [("job", False), ("keep children", True)]

        def launch(row):
            label, keep = row
            exe = harness.link_launcher(scratch, payload, name=label.replace(" ", "_"), keep_children=keep)
            run = LiveRun(exe, ["--grandchild=30000", "--print-dir", "--sleep=30000"], via_runner=True)
            target = module_dir_unix(run.wait_for("module_dir"))
            said = dict(line.split("=", 1) for line in run.text().splitlines() if "=" in line)
            self.assertTrue(said.get("grandchild", "").isdigit(), said)
            parent, child = [identity(pid) for pid in run.wine_pids()]
            grandchild, = [identity(pid) for pid in grandchild_pids(run.start)]
            killed = time.monotonic()
            os.kill(parent[0], signal.SIGKILL)
            while time.monotonic() - killed < GONE_WITHIN_S and (alive(child) or alive(grandchild)):
                time.sleep(0.01)
            gone_after = time.monotonic() - killed
            still = [alive(child), alive(grandchild)]
            for known in (child, grandchild):
                if alive(known):
                    os.kill(known[0], signal.SIGKILL)
            # Only now: the streams stay open while a kept child lives.
            run.finish(timeout=30)
            # Nothing removes the directory of a killed launcher here.
            shutil.rmtree(target, ignore_errors=True)
            return dict(still=still, gone_after=gone_after)

        for (label, keep), row in zip(rows, parallel(launch, rows)):
            with self.subTest(label):
                print("%s: application, grandchild alive %r, %.3f s after the kill" %
                      (label, row["still"], row["gone_after"]))
                self.assertEqual(row["still"], [keep, keep])


if __name__ == "__main__":
    unittest.main()
