"""The application ends with the launcher: the parent's Wine process is
killed outright (SIGKILL, as Task Manager's "End task" or a parent's
TerminateProcess would) while the application sleeps and has started a
grandchild (file_holder.exe). Both end at once, unless the launcher was
built to keep its children. And a kill at the very moment the launcher
creates the application's process (a Windows-side attacker that ends the
launcher as soon as it sees that process) leaves nothing running: the
process is in the job from its creation, also when the launcher itself
runs inside a job of someone else's."""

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


class KilledAtStartTest(unittest.TestCase):
    """tests/tools/kill_at_start.cpp watches for the process the launcher
    creates and terminates the launcher the moment it appears. Before the
    job was named at creation, the process was put in the job only after
    its creation and the check of its image: every such kill left it
    suspended for good, outside the job, holding its file and the
    launcher's output handles."""

    TRIES = 12

    def test_no_kill_at_the_start_leaves_the_application_running(self):
        scratch = harness.scratch("job_start")
        dll_form = harness.link_launcher(scratch, payloads.payload(harness.app_payload()), name="dll_form")
        with open(harness.CONFIG["test_program"], "rb") as f:
            program = f.read()
        program_form = harness.link_launcher(scratch, payloads.payload(payloads.entries([("tool.exe", program)])),
                                             name="program_form", program_module=True)
        forms = [("dll form", "dll_form.exe", dll_form), ("program form", "tool.exe", program_form)]
        rows = [(label, image, exe, flags) for label, image, exe in forms
                for flags in ([], ["--in-job"]) for _ in range(self.TRIES)]

        def attack(row):
            label, image, exe, flags = row
            result = harness.run(harness.CONFIG["kill_at_start"], flags + [image, harness.to_windows(exe)])
            for left in result.target_dirs():
                shutil.rmtree(left, ignore_errors=True)
            return result.stdout.decode().strip() or result.stderr.decode()

        outcomes = {}
        for (label, image, exe, flags), seen in zip(rows, parallel(attack, rows)):
            key = label + (" in a job" if flags else "")
            outcomes.setdefault(key, []).append(seen)
        for key, seen in sorted(outcomes.items()):
            with self.subTest(key):
                print("%s: %r" % (key, sorted(set(seen))))
                self.assertNotIn("child=survived", seen)
                self.assertTrue(set(seen) <= {"child=ended", "child=none"}, seen)
                # The attack landed: the process was seen and the launcher ended.
                self.assertGreater(seen.count("child=ended"), len(seen) // 2, seen)

    def test_a_launcher_inside_a_job_still_launches(self):
        scratch = harness.scratch("job_inside")
        exe = harness.link_launcher(scratch, payloads.payload(harness.app_payload()), name="inside")
        result = harness.run(harness.CONFIG["kill_at_start"], ["--in-job", "--no-kill", "inside.exe",
                                                                 harness.to_windows(exe), "--exit=7"])
        self.assertEqual(result.stdout.decode().strip(), "exit=7", result)
        self.assertEqual(result.target_dirs(), [])


class CreationRefusedTest(unittest.TestCase):
    """The creation that names the launch job fails (a test launcher makes
    that one call fail with a chosen error, job_create_refused.cpp): a
    failure of the program's own is reported with its own error and nothing
    runs; only the attribute or the job refused gives a creation without it
    (the application then joins the job before it runs). Before, every
    failure was retried without the job, its error dropped, and the
    program ran."""

    def test_the_program_s_own_failure_is_reported(self):
        scratch = harness.scratch("job_refused")
        files = [("tool.exe", harness.read(harness.CONFIG["test_program"])),
                 ("program_helper.dll", harness.read(harness.CONFIG["program_helper"]))]
        exe = harness.link_launcher(scratch, payloads.payload(payloads.entries(files)), name="refused",
                                    program_module=True, link=True,
                                    extra_link=[harness.test_object(scratch, "job_create_refused.cpp"),
                                                "-Wl,--wrap=__imp_CreateProcessW"])
        refused = "^Error, couldn't launch child \\(\\[Error %d\\] [^\r\n]*\\)\r\n$"
        rows = [("elevation required", 740, 2, refused % 740), ("a missing file", 2, 2, refused % 2),
                ("a bad image", 193, 2, refused % 193),
                ("the attribute unknown to the system", 87, 7, "^$"), ("not supported", 50, 7, "^$"),
                ("the job refused", 5, 7, "^$")]
        for label, error, code, stderr in rows:
            with self.subTest(label):
                result = harness.run(exe, ["--exit=7"], env={"ONEFILE_TEST_JOB_CREATE_ERROR": str(error)})
                self.assertEqual(result.code, code, result)
                self.assertRegex(result.stderr.decode(), stderr)
                for left in result.target_dirs():
                    shutil.rmtree(left, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
