"""A launch under a tracer (strace -f, which keeps other processes from
reading the traced ones' memory under Wine): the child must still recognise
its parent, so the launch is one parent and one child, not a chain of
parents that each unpack and start another."""

import glob
import os
import shutil
import subprocess
import unittest

import harness
import payloads


@unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
class TracedLaunchTest(unittest.TestCase):
    def test_child_recognises_its_parent(self):
        directory = harness.scratch("traced")
        exe = harness.link_launcher(directory, payloads.payload(harness.app_payload()))
        start = harness.new_start()
        env = harness.wine_env({"QUARLE_ONEFILE_START": start})
        trace = os.path.join(directory, "trace.txt")
        try:
            p = subprocess.run(["strace", "-f", "-qq", "-o", trace, harness.CONFIG["wine_run"], exe,
                                "--print-env", "--print-dir", "--exit=9"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                               cwd=directory)
        finally:
            # A chain of parents, should one start, is ended by its names.
            subprocess.run(["pkill", "-9", "-f", exe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.remove(trace) if os.path.exists(trace) else None
        result = harness.Result(p.returncode, p.stdout, p.stderr, start, 0)
        self.assertEqual(p.returncode, 9, result)
        self.assertEqual(result.stdout.count(b"module_dir="), 1, result)
        # The application runs in its parent's directory: named after the
        # parent's identifier, which the application still sees.
        self.assertIn("onefile_%s_%s" % (result.value("QUARLE_ONEFILE_PARENT"), start), result.value("module_dir"))
        self.assertEqual(glob.glob(os.path.join(harness.TEMP, "onefile_*_%s" % start)), [])


if __name__ == "__main__":
    unittest.main()
