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
import payloads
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


class ErrorToFileRun:
    """A launch whose standard error goes to a file: under Wine a launcher
    whose standard error is a pipe makes no window (handoff/end_session.h).
    Its stdout lines are read as they come."""

    def __init__(self, exe, args, env, error_file):
        self.exe, self.start, self.error_file = exe, harness.new_start(), error_file
        with open(error_file, "wb") as error:
            self.process = subprocess.Popen([harness.CONFIG["wine_run"], exe] + list(args),
                                            env=harness.wine_env(dict(env, QUARLE_ONEFILE_START=self.start)),
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=error)

    def wait_for(self, key):
        for raw in iter(self.process.stdout.readline, b""):
            text = raw.decode("utf-8", "replace").rstrip("\r\n")
            if text.startswith(key + "="):
                return text[len(key) + 1:]
        raise AssertionError("no %r line" % key)

    def finish(self, timeout):
        began = time.monotonic()
        try:
            self.process.wait(timeout=timeout)
        finally:
            if self.process.poll() is None:
                self.process.kill()
            self.process.stdout.close()
        with open(self.error_file, "rb") as f:
            return self.process.returncode, f.read(), time.monotonic() - began


def processes_of(run):
    return processes_with("QUARLE_ONEFILE_START", run.start, os.path.basename(run.exe))


class HiddenWindowTest(unittest.TestCase):
    def test_parent_keeps_one_hidden_window_and_the_child_none(self):
        scratch = harness.scratch("end_session_window")
        exe = harness.link_launcher(scratch, payloads.payload(harness.app_payload()))
        run = ErrorToFileRun(exe, ["--parent-windows=20000", "--exit=5"], {}, os.path.join(scratch, "stderr.txt"))
        # Beside it, the system may give the window's thread one of its own
        # (an input method window), hidden too.
        self.assertEqual(run.wait_for("parent_windows").split(",").count(WINDOW_CLASS), 1)
        self.assertEqual(run.wait_for("parent_visible"), "0")
        self.assertEqual(run.wait_for("own_windows"), "")
        self.assertEqual(run.finish(timeout=60)[:2], (5, b""))

    def test_no_window_under_wine_when_standard_error_is_a_pipe(self):
        scratch = harness.scratch("end_session_pipe")
        exe = harness.link_launcher(scratch, payloads.payload(harness.app_payload()))
        result = harness.run(exe, ["--parent-windows=1000", "--exit=5"])
        self.assertEqual(result.code, 5, result)
        self.assertEqual(result.value("parent_windows"), "", result)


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
        run = ErrorToFileRun(self.exe, ["--print-dir", "--parent-windows=20000", "--sleep=30000", "--stderr=slept",
                                        "--exit=7"], SESSION_ENV, os.path.join(self.scratch, "stderr.txt"))
        target = session_unix_path(run.wait_for("module_dir"))
        self.assertIn(WINDOW_CLASS, run.wait_for("parent_windows").split(","))
        self.assertTrue(os.path.isfile(os.path.join(target, "test_app.dll")))
        self.assertEqual(len(processes_of(run)), 2)
        sent = time.monotonic()
        in_session_prefix(["wine", "wineboot", "--end-session"], timeout=120)
        # The application has no window of its own and sleeps on: the
        # launcher gives it 5 s, then terminates it, well before its 30 s.
        code, stderr, _ = run.finish(timeout=25)
        print("launcher ended %.2f s after the end of the session was sent" % (time.monotonic() - sent))
        self.assertNotIn(b"slept", stderr)
        # Started from the Unix shell: only the low 8 bits reach us.
        self.assertEqual(code, END_SESSION_STATUS & 0xFF)
        self.assertFalse(os.path.exists(target), os.listdir(target) if os.path.isdir(target) else None)
        self.assertEqual(processes_of(run), [])

if __name__ == "__main__":
    unittest.main()
