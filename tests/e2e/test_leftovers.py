"""Leftovers of earlier runs, swept by the next run before it unpacks: a
killed launch's directory goes; a live run's directory, names the template
does not make, directories with other rights, and what links point at stay.

The launchers here name their directories "sweep_test_<pid>_<time>", so
their sweep sees only this module's directories, and the other modules'
launchers ("onefile_...") never look at these."""

import os
import shutil
import signal
import subprocess
import threading
import time
import unittest
import uuid

import harness
import payloads
from harness import file_tree
from live_run import LiveRun
from processes import processes_with

DEAD_PID = 4000000000   # far above any identifier Wine hands out
HANDED_IN_TIME = 100000000000000000  # 1918: a start time no clock gave


def remove_entry(path):
    if os.path.islink(path):
        os.unlink(path)
    elif os.path.isdir(path):
        shutil.rmtree(path)


def filetime_now():
    return int((time.time() + 11644473600) * 10 ** 7)


class SweepTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("leftovers")
        cls.exe = harness.link_launcher(cls.scratch, payloads.payload(harness.app_payload()),
                                        template="{TEMP}\\sweep_test_{PID}_{TIME}")
        cls.temp = harness.TEMP
        cls.env = {}
        cls.remove_own_names()
        cls.killed = cls.killed_launch()
        # Copies of it keep what the launcher made: its rights and files.
        cls.pristine = os.path.join(cls.scratch, "pristine")
        subprocess.run(["cp", "-a", cls.killed, cls.pristine], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.remove_own_names()

    @classmethod
    def remove_own_names(cls):
        for name in os.listdir(cls.temp):
            path = os.path.join(cls.temp, name)
            if not name.startswith("sweep_test"):
                continue
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)

    @classmethod
    def killed_launch(cls):
        """The directory of a launch killed outright (SIGKILL of its Wine
        processes) while its application ran; its start time is the clock's."""
        mark = uuid.uuid4().hex
        run = LiveRun(cls.exe, ["--print-dir", "--sleep=60000"],
                      env=dict(cls.env, QUARLE_ONEFILE_START=None, LEFTOVER_MARK=mark))
        target = harness.to_unix(run.wait_for("module_dir"))
        pids = processes_with("LEFTOVER_MARK", mark, "launcher.exe")
        assert len(pids) == 2, pids
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        run.finish(timeout=30)
        deadline = time.monotonic() + 10
        while processes_with("LEFTOVER_MARK", mark, "launcher.exe") and time.monotonic() < deadline:
            time.sleep(0.1)
        assert os.path.isfile(os.path.join(target, "test_app.dll")), target
        return target

    def copy_of_killed(self, name):
        subprocess.run(["cp", "-a", self.pristine, os.path.join(self.temp, name)], check=True)

    def test_next_run_sweeps_what_is_certainly_over_and_nothing_else(self):
        killed = self.killed
        copy_of_killed = self.copy_of_killed
        # A live run whose start time was handed in an hour back: by the
        # times alone its identifier looks handed out again, so only its
        # holding the directory open keeps the sweep away.
        live = LiveRun(self.exe, ["--print-env", "--print-dir", "--wait-stdin", "--exit=6"],
                       env=dict(self.env, QUARLE_ONEFILE_START=str(filetime_now() - 36000000000)))
        live_dir = harness.to_unix(live.wait_for("module_dir"))
        live_pid = int(live.wait_for("QUARLE_ONEFILE_PARENT"))
        live_files = file_tree(live_dir)
        now = filetime_now()

        def other_rights(name):
            os.mkdir(os.path.join(self.temp, name), 0o755)
            with open(os.path.join(self.temp, name, "keep.txt"), "w") as f:
                f.write("keep")

        def link_to_copy(name):
            # The target looks like a leftover itself: a sweep that followed
            # the link would delete it.
            target = os.path.join(self.scratch, "link_target_" + name)
            subprocess.run(["cp", "-a", self.pristine, target], check=True)
            os.symlink(target, os.path.join(self.temp, name))

        def plain_file(name):
            with open(os.path.join(self.temp, name), "w") as f:
                f.write("keep")

        rows = [
            # (label, name, how it is made, swept)
            ("identifier of no process", "sweep_test_%d_%d" % (DEAD_PID, now), copy_of_killed, True),
            ("identifier handed out again since", "sweep_test_%d_%d" % (live_pid, now - 36000000000),
             copy_of_killed, True),
            ("identifier of a process that may be its run", "sweep_test_%d_%d" % (live_pid, now), copy_of_killed,
             False),
            ("start time handed in", "sweep_test_%d_%d" % (DEAD_PID + 4, HANDED_IN_TIME), copy_of_killed, False),
            ("name with more after it", "sweep_test_%d_%d_x" % (DEAD_PID, now), copy_of_killed, False),
            ("name with a leading zero", "sweep_test_0%d_%d" % (DEAD_PID, now), copy_of_killed, False),
            ("name of another start", "sweep_testx_%d_%d" % (DEAD_PID, now), copy_of_killed, False),
            ("name without a time", "sweep_test_%d" % DEAD_PID, copy_of_killed, False),
            ("other rights (not the launcher's)", "sweep_test_%d_%d" % (DEAD_PID + 8, now), other_rights, False),
            ("link to a leftover", "sweep_test_%d_%d" % (DEAD_PID + 12, now), link_to_copy, False),
            ("file", "sweep_test_%d_%d" % (DEAD_PID + 16, now), plain_file, False),
        ]
        before = {}
        for label, name, make, _ in rows:
            make(name)
            path = os.path.join(self.temp, name)
            before[name] = file_tree(os.path.realpath(path)) if os.path.isdir(path) else None

        result = harness.run(self.exe, ["--exit=3"], env=self.env)
        self.assertEqual((result.code, result.stderr), (3, b""), result)

        self.assertFalse(os.path.exists(killed), "the killed launch's directory is still there")
        for label, name, _, swept in rows:
            with self.subTest(label):
                path = os.path.join(self.temp, name)
                if swept:
                    self.assertFalse(os.path.lexists(path))
                else:
                    self.assertTrue(os.path.lexists(path))
                    if before[name] is not None:
                        self.assertEqual(file_tree(os.path.realpath(path)), before[name])
        self.assertEqual(file_tree(live_dir), live_files)
        live.release()
        finished = live.finish()
        self.assertEqual(finished.code, 6, finished)
        self.assertFalse(os.path.exists(live_dir))

    def test_a_leftover_swapped_for_a_link_while_it_is_swept(self):
        # An attacker flips a planted leftover of the launcher's own look
        # with a link to a victim folder of the same name outside the
        # temporary directory, back and forth, while a run sweeps: a sweep
        # that checks one object and deletes another empties the victim (it
        # did, before the check and the deletion shared one handle).
        name = "sweep_test_%d_%d" % (DEAD_PID + 24, filetime_now())
        victim = os.path.join(self.scratch, "victim", name)
        os.makedirs(os.path.join(victim, "inner"))
        for i in range(8):
            for folder in (victim, os.path.join(victim, "inner")):
                with open(os.path.join(folder, "keep%d.txt" % i), "w") as f:
                    f.write("keep")
        victim_files = file_tree(victim)
        planted = os.path.join(self.temp, name)
        aside = planted + ".aside"
        # How long each state lasts, against a gap between check and deletion
        # that depends on the machine's load: a spread of them.
        for attempt, pause in enumerate([0.002, 0.005, 0.01, 0.02] * 6):
            remove_entry(planted)
            remove_entry(aside)
            self.copy_of_killed(name)
            stop = threading.Event()

            def flip():
                while not stop.is_set():
                    try:
                        os.rename(planted, aside)
                        os.symlink(victim, planted)
                        time.sleep(pause)
                        os.unlink(planted)
                        os.rename(aside, planted)
                        time.sleep(pause)
                    except OSError:
                        return  # the planted leftover went: swept
            racer = threading.Thread(target=flip)
            racer.start()
            try:
                result = harness.run(self.exe, ["--exit=3"], env=self.env)
            finally:
                stop.set()
                racer.join()
            self.assertEqual(result.code, 3, result)
            self.assertEqual(file_tree(victim), victim_files, "attempt %d" % attempt)
        remove_entry(planted)
        remove_entry(aside)

    def test_a_huge_leftover_goes_over_several_starts(self):
        # 20 folders of 500 empty files: a start deletes no more than its
        # bound of them (4096 entries, fewer when its time is up), and the
        # next start goes on where it stopped.
        name = "sweep_test_%d_%d" % (DEAD_PID + 28, filetime_now())
        self.copy_of_killed(name)
        path = os.path.join(self.temp, name)
        for folder in range(20):
            os.mkdir(os.path.join(path, "folder%d" % folder), 0o750)
            for i in range(500):
                open(os.path.join(path, "folder%d" % folder, "empty%d" % i), "w").close()
        left = [len(harness.entries_below(path))]
        try:
            for start in range(3):
                result = harness.run(self.exe, ["--exit=3"], env=self.env)
                self.assertEqual(result.code, 3, result)
                left.append(len(harness.entries_below(path)))
                print("start %d: %.2f s, %d of %d entries left" % (start + 1, result.elapsed, left[-1], left[0]))
                self.assertGreater(left[-1], 0)
                self.assertLess(left[-1], left[-2])
                self.assertLessEqual(left[-2] - left[-1], 4096)
        finally:
            remove_entry(path)

    def test_nothing_to_sweep_without_both_numbers_in_the_name(self):
        # A template without {PID} makes one name for every run: the next
        # run takes its own leftover as its directory, and sweeps nothing.
        exe = harness.link_launcher(self.scratch, payloads.payload(harness.app_payload()), name="fixed",
                                    template="{TEMP}\\sweep_test_fixed_{TIME}")
        name = "sweep_test_%d_%d" % (DEAD_PID + 20, filetime_now())
        self.copy_of_killed(name)
        result = harness.run(exe, ["--exit=4"], env=self.env)
        self.assertEqual(result.code, 4, result)
        self.assertEqual(file_tree(os.path.join(self.temp, name)), file_tree(self.pristine))


if __name__ == "__main__":
    unittest.main()
