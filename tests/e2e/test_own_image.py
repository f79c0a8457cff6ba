"""The launcher starts its second run from the very file it runs from: while
the parent unpacks, an attacker of the same user (image_swapper.exe, a
Windows program, so that share modes apply) tries to open the launcher for
writing and to rename it aside, so as to put its own program at the path
the parent is about to start."""

import os
import subprocess
import unittest

import harness
import payloads

SHARING_VIOLATION = "32"
# Unpacking this much takes the parent about a quarter of a second under
# Wine: time for the attacker, which strikes as soon as the first file is
# there.
PADDING = 128 << 20


class SwappedExecutableTest(unittest.TestCase):
    def test_executable_cannot_be_swapped_while_unpacking(self):
        scratch = harness.scratch("own_image")
        exe = harness.link_launcher(scratch, payloads.payload(
            harness.app_payload([("padding.bin", bytes(PADDING))]), level=3))
        with open(exe, "rb") as f:
            original = harness.digest(f.read())
        start = harness.new_start()
        attacker = subprocess.Popen([harness.CONFIG["wine_run"], harness.CONFIG["image_swapper"], "--swap",
                                     harness.to_windows(exe), start, "test_app.dll"],
                                    env=harness.wine_env(), stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.assertEqual(attacker.stdout.readline().strip(), b"ready")
        result = harness.run(exe, ["--print-dir", "--exit=5"], start=start, via_runner=True)
        said = attacker.communicate(timeout=60)[0].decode().split()
        print("attacker: %s; launcher ended with %d" % (" ".join(said), result.code))
        self.assertEqual(attacker.returncode, 0, said)
        self.assertNotIn(b"planted", result.stdout, result)
        self.assertEqual(result.code, 5, result)
        self.assertIsNotNone(result.value("module_dir"), result)
        self.assertIn("rename=" + SHARING_VIOLATION, said)
        self.assertNotIn("write=ok", said)
        with open(exe, "rb") as f:
            self.assertEqual(harness.digest(f.read()), original)
        self.assertFalse(os.path.exists(exe + ".aside"))
        self.assertEqual(result.target_dirs(), [])


if __name__ == "__main__":
    unittest.main()
