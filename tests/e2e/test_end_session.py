"""The end of the user's session: the parent's hidden top-level window,
and a launch ended by Wine's end-of-session tool (`wineboot --end-session`,
which sends WM_QUERYENDSESSION and WM_ENDSESSION to every top-level
window) while its application runs, on a launcher started without a
console.

The session is ended in a Wine prefix of this module's own (made once below
build/, with the null display driver as the build's prefix has it), so the
other modules' launches in the build's prefix go on undisturbed."""

import os
import subprocess
import time
import unittest

import harness
from harness import parallel
import payloads
from live_run import LiveRun
from processes import processes_with

SESSION_PREFIX = os.path.join(os.path.dirname(harness.PREFIX), "wineprefix-end-session")
SESSION_ENV = {"ONEFILE_WINEPREFIX": SESSION_PREFIX, "WINEPREFIX": SESSION_PREFIX}
END_SESSION_STATUS = 0xC000013A  # as after a console stop event
WINDOW_CLASS = "onefile_end_session"


def in_session_prefix(command, timeout=300):
    return subprocess.run(command, env=harness.wine_env(SESSION_ENV), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)


def session_unix_path(windows_path):
    """A C: path of the session prefix on the Unix side."""
    assert windows_path[:3].upper() == "C:\\", windows_path
    return os.path.join(SESSION_PREFIX, "drive_c", *windows_path[3:].split("\\"))


def processes_of(run):
    return processes_with("QUARLE_ONEFILE_START", run.start)


class HiddenWindowTest(unittest.TestCase):
    def test_parent_keeps_one_hidden_window_and_the_child_none(self):
        # With a console (started by the console program run_child.exe) as
        # without one: Windows stops telling a process that has loaded
        # USER32 of logoff and shutdown through its console handler.
        scratch = harness.scratch("end_session_window")
        exe = harness.link_launcher(scratch, payloads.payload(harness.app_payload()))
        rows = [False, True]

        def launch(via_runner):
            return harness.run(exe, ["--parent-windows=20000", "--exit=5"], via_runner=via_runner)

        for via_runner, result in zip(rows, parallel(launch, rows)):
            with self.subTest(console=via_runner):
                self.assertEqual(result.code, 5, result)
                # Beside it, the system may give the window's thread one of
                # its own (an input method window), hidden too.
                self.assertEqual(result.value("parent_windows").split(",").count(WINDOW_CLASS), 1, result)
                self.assertEqual(result.value("parent_visible"), "0", result)
                self.assertEqual(result.value("own_windows"), "", result)
                self.assertEqual(result.target_dirs(), [])


class EndOfSessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("end_session")
        cls.exe = harness.link_launcher(cls.scratch, payloads.payload(harness.app_payload()))
        user_reg = os.path.join(SESSION_PREFIX, "user.reg")
        ready = False
        if os.path.isfile(user_reg):
            with open(user_reg) as f:
                ready = '"Graphics"="null"' in f.read()
        if not ready:
            # The desktop takes its driver when it starts, so the setting
            # is made by a server of its own and written to disk at its end.
            in_session_prefix(["wineboot", "-i"])
            in_session_prefix(["wineserver", "-w"])
            in_session_prefix(["wine", "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics",
                               "/d", "null", "/f"])
            in_session_prefix(["wineserver", "-w"])
        # The first program of the server: Wine's service processes inherit
        # its streams, so they hold none of a test's pipes.
        in_session_prefix(["wine", "cmd", "/c", "exit"])

    @classmethod
    def tearDownClass(cls):
        in_session_prefix(["wineserver", "-k"], timeout=60)

    def test_end_of_session_stops_the_application_and_deletes_the_files(self):
        run = LiveRun(self.exe, ["--print-dir", "--parent-windows=20000", "--sleep=30000", "--stderr=slept",
                                 "--exit=7"], env=SESSION_ENV)
        target = session_unix_path(run.wait_for("module_dir"))
        self.assertIn(WINDOW_CLASS, run.wait_for("parent_windows").split(","))
        self.assertTrue(os.path.isfile(os.path.join(target, "test_app.dll")))
        self.assertEqual(len(processes_of(run)), 2)
        ended = time.monotonic()
        in_session_prefix(["wine", "wineboot", "--end-session"], timeout=120)
        # The application has no window of its own and sleeps on: the
        # launcher gives it 5 s, then terminates it, well before its 30 s.
        result = run.finish(timeout=25)
        print("launcher ended %.2f s after the end of the session was sent" % (run.ended_at - ended))
        self.assertNotIn(b"slept", result.stderr, result)
        # Started from the Unix shell: only the low 8 bits reach us.
        self.assertEqual(result.code, END_SESSION_STATUS & 0xFF, result)
        self.assertFalse(os.path.exists(target), os.listdir(target) if os.path.isdir(target) else None)
        self.assertEqual(processes_of(run), [])


if __name__ == "__main__":
    unittest.main()
