"""The child role cannot be had through the environment. An attacker that
plants QUARLE_ONEFILE_PARENT (naming a live run of the same launcher, or a
run that got its creator's freed identifier) and a directory
"onefile_<pid>_<start>" with its own module does not get that module run:
the launch unpacks and runs the real application, and the two variables
that say where it was started from are its own, not the planted ones."""

import os
import shutil
import unittest

import harness
import payloads
from live_run import LiveRun


def plant(pid, start):
    """The attacker's directory where a child of run `pid` would look."""
    directory = os.path.join(harness.TEMP, "onefile_%s_%s" % (pid, start))
    os.makedirs(directory)
    shutil.copy(harness.CONFIG["planted_app"], os.path.join(directory, "test_app.dll"))
    return directory


class RoleSpoofTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = harness.scratch("role_spoof")
        cls.exe = harness.link_launcher(cls.directory, payloads.payload(harness.app_payload()))

    def assert_real_application(self, result, planted_dir):
        self.assertNotIn(b"planted=1", result.stdout, result)
        self.assertEqual(result.code, 0, result)
        module_dir = result.value("module_dir")
        self.assertIsNotNone(module_dir, result)
        self.assertNotEqual(os.path.normcase(harness.to_unix(module_dir)), os.path.normcase(planted_dir))
        self.assertFalse(os.path.exists(harness.to_unix(module_dir)))

    def test_planted_variables_naming_a_live_run(self):
        live = LiveRun(self.exe, ["--print-env", "--wait-stdin"])
        try:
            live_pid = live.wait_for("QUARLE_ONEFILE_PARENT")
            start = harness.new_start()
            planted_dir = plant(live_pid, start)
            try:
                result = harness.run(self.exe, ["--print-env", "--print-dir"], start=start, env={
                    "QUARLE_ONEFILE_PARENT": live_pid,
                    "QUARLE_ONEFILE_DIRECTORY": "C:\\planted",
                    "QUARLE_ORIGINAL_ARGV0": "C:\\planted\\tool.exe"})
            finally:
                shutil.rmtree(planted_dir)
        finally:
            live.release()
            self.assertEqual(live.finish().code, 0)
        self.assert_real_application(result, planted_dir)
        self.assertNotEqual(result.value("QUARLE_ONEFILE_PARENT"), live_pid)
        self.assertEqual(result.value("QUARLE_ONEFILE_DIRECTORY"), harness.to_windows(self.directory))
        self.assertNotIn("planted", result.value("QUARLE_ORIGINAL_ARGV0"))


if __name__ == "__main__":
    unittest.main()
