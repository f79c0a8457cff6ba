"""The unpacked directory cannot be swapped under the child. A Windows-side
attacker (tests/tools/dir_swapper.cpp) waits for a run's child process,
renames the run's target directory aside and puts its own directory with a
planted module in its place. The planted module never runs: either the
system refuses the rename (the parent holds the directory open without
sharing delete) or the child finds that the directory is not the one its
parent unpacked into and refuses to load ("Error, load DLL." with
ERROR_FILE_INVALID, exit code 2)."""

import glob
import os
import shutil
import subprocess
import unittest

import harness
import payloads

ERROR_FILE_INVALID = 1006
ATTEMPTS = 4


class DirectorySwapTest(unittest.TestCase):
    def attempt(self, exe):
        start = harness.new_start()
        swapper = subprocess.Popen([harness.CONFIG["wine_run"], harness.CONFIG["dir_swapper"], start,
                                    "test_app.dll", harness.to_windows(harness.CONFIG["planted_app"])],
                                   env=harness.wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(swapper.stdout.readline().strip(), b"ready")
            result = harness.run(exe, ["--print-dir"], start=start)
            swap = swapper.communicate(timeout=60)[0].decode().strip()
        finally:
            if swapper.poll() is None:
                swapper.kill()
            for left in glob.glob(os.path.join(harness.TEMP, "onefile_*_%s*" % start)):
                shutil.rmtree(left, ignore_errors=True)
        return swap, result

    def test_planted_directory_is_never_loaded(self):
        exe = harness.link_launcher(harness.scratch("directory_swap"), payloads.payload(harness.app_payload()))
        outcomes = []
        for _ in range(ATTEMPTS):
            swap, result = self.attempt(exe)
            self.assertNotIn(b"planted=1", result.stdout, (swap, result))
            if swap == "swap=ok" and result.code == 0 and result.value("module_dir") is not None:
                # The child was done before the attacker acted.
                outcomes.append("too late")
                continue
            if swap == "swap=ok":
                # Swapped before the child looked: refused.
                self.assertEqual(result.code, 2, result)
                self.assertRegex(result.stderr.decode(), r"^Error, load DLL\. \(\[Error %d\] " % ERROR_FILE_INVALID)
                outcomes.append("refused by the child")
                break
            # The system kept the directory in place (sharing violation),
            # or the child had it open already: the real application ran.
            self.assertRegex(swap, r"^swap=rename:(32|5)$", result)
            self.assertEqual(result.code, 0, result)
            outcomes.append("rename refused")
        self.assertNotEqual(set(outcomes), {"too late"}, "the attacker never acted in time")


if __name__ == "__main__":
    unittest.main()
