"""The unpacked directory cannot be swapped under the child. A Windows-side
attacker (tests/tools/dir_swapper.cpp) waits for a run's child process,
renames the run's target directory aside and puts its own directory with a
planted module in its place. The planted module never runs. With the launcher as built, the system refuses
the rename (the parent holds the directory open without sharing delete).
With a test-only launcher whose parent holds nothing
(no_directory_hold.cpp), the rename goes through and the child finds that
the directory is not the one its parent unpacked into and refuses to load
("Error, load DLL." with ERROR_FILE_INVALID, exit code 2)."""

import glob
import os
import re
import shutil
import subprocess
import unittest

import harness
import payloads

ERROR_FILE_INVALID = 1006
# ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
MISSING = (2, 3)
ATTEMPTS = 8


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

    @classmethod
    def setUpClass(cls):
        directory = harness.scratch("directory_swap")
        payload = payloads.payload(harness.app_payload())
        cls.held = harness.link_launcher(directory, payload)
        wrapper = os.path.join(directory, "no_directory_hold.o")
        subprocess.run([harness.CONFIG["cxx"], "-c", "-O2", "-I", harness.CONFIG["source_dir"],
                        os.path.join(os.path.dirname(__file__), "no_directory_hold.cpp"), "-o", wrapper],
                       check=True)
        cls.not_held = harness.link_launcher(directory, payload, name="not_held", link=True, extra_link=[
            wrapper, "-Wl,--wrap=_Z23create_target_directoryPKw", "-Wl,--wrap=_Z23delete_target_directoryv"])
        # The first window of a Wine session (the parent's end-of-session
        # window) starts Wine's desktop process, which inherits the standard
        # handles of the run that made it and keeps them: let that be a run
        # whose streams nobody waits on.
        subprocess.run([harness.CONFIG["wine_run"], cls.held, "--exit=0"], env=harness.wine_env(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def test_the_system_refuses_the_rename(self):
        outcomes = []
        for _ in range(ATTEMPTS):
            swap, result = self.attempt(self.held)
            self.assertNotIn(b"planted=1", result.stdout, (swap, result))
            self.assertEqual(result.code, 0, result)
            if swap == "swap=rename:32":
                outcomes.append("refused by the system")
                break
            # Under load the attacker may act only once the child has run
            # and the clean-up has let go of the directory.
            self.assertIn(swap, ("swap=ok", "swap=rename:2", "swap=timeout"), result)
            self.assertIsNotNone(result.value("module_dir"), result)
            outcomes.append("too late")
        self.assertIn("refused by the system", outcomes)

    def test_the_child_refuses_another_directory(self):
        outcomes = []
        for _ in range(ATTEMPTS):
            swap, result = self.attempt(self.not_held)
            self.assertNotIn(b"planted=1", result.stdout, (swap, result))
            if result.code == 0 and result.value("module_dir") is not None and (
                    swap in ("swap=ok", "swap=rename:2", "swap=timeout")):
                # The child was done before the attacker acted (or the whole
                # run was, and the directory gone, or the attacker never saw
                # the child at all).
                outcomes.append("too late")
                continue
            if swap == "swap=ok":
                self.assertEqual(result.code, 2, result)
                if re.match(r"Error, load DLL\. \(\[Error (%d|%d)\] " % MISSING, result.stderr.decode()):
                    # The child looked between the rename and the new
                    # directory's creation: no directory there, nothing ran.
                    outcomes.append("looked in between")
                    continue
                # Swapped before the child looked: refused.
                self.assertRegex(result.stderr.decode(), r"^Error, load DLL\. \(\[Error %d\] " % ERROR_FILE_INVALID)
                outcomes.append("refused by the child")
                break
            # The child had the directory open already (it shares no
            # delete): the real application ran.
            self.assertEqual(swap, "swap=rename:32", result)
            self.assertEqual(result.code, 0, result)
            outcomes.append("held by the child")
        self.assertIn("refused by the child", outcomes)

if __name__ == "__main__":
    unittest.main()
