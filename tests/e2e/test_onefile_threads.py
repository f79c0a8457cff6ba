"""onefile compresses the payload's frames on threads of its own, one per
processor it may run on and no more than there are frames, and the payload
is the same bytes whatever their number: the host packer on all
processors, on one (taskset), and the Windows packer under Wine. The tree
makes more frames than most machines have processors (24 files of about
1.1 MiB, each its own frame and piece), so the threads really split it.
Packed without a bill of materials, whose digests of cut files are taken on
threads of their own beside these."""

import os
import random
import re
import shutil
import subprocess
import unittest

import harness
import payloads
from launcher_image import Image, RT_RCDATA

ONEFILE = harness.CONFIG["onefile"]


def threads_started(trace):
    """Threads (not processes) made by the traced packer: clone calls that
    share the address space."""
    with open(trace, encoding="utf-8", errors="replace") as f:
        return sum(1 for line in f if re.search(r"clone3?\(.*CLONE_VM", line) and "= -1" not in line)


def payload(exe):
    with open(exe, "rb") as f:
        return Image(f.read()).resources()[(RT_RCDATA, 27, 0x409)]


@unittest.skipIf(shutil.which("strace") is None or shutil.which("taskset") is None,
                 "strace or taskset is not installed")
class WorkerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("onefile_threads")
        cls.tree = os.path.join(cls.scratch, "tree")
        os.makedirs(cls.tree)
        shutil.copy(harness.CONFIG["test_app"], os.path.join(cls.tree, "test_app.dll"))
        # Text-like data that compresses, with no long repeats: about 7 MB.
        rng = random.Random(17)
        words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
                 for _ in range(3000)]
        for i in range(24):
            with open(os.path.join(cls.tree, "part%d.txt" % i), "wb") as f:
                f.write(b" ".join(rng.choice(words) for _ in range(190000)))

    def pack(self, name, prefix=()):
        out = os.path.join(self.scratch, name, "app.exe")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        trace = os.path.join(self.scratch, name + ".trace")
        r = subprocess.run(list(prefix) + ["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", trace,
                                           ONEFILE, "pack", self.tree, "--module", "test_app.dll", "-o", out,
                                           "--level", "1", "--quiet", "--no-sbom"], capture_output=True)
        self.assertEqual(0, r.returncode, r)
        return payload(out), threads_started(trace)

    def test_workers_follow_the_processors_and_the_bytes_do_not(self):
        processors = len(os.sched_getaffinity(0))
        everywhere, threads = self.pack("all")
        frames = len(payloads.frames_of(everywhere)[0])
        self.assertEqual(min(processors, frames), threads)
        one, threads = self.pack("one", prefix=["taskset", "-c", str(min(os.sched_getaffinity(0)))])
        self.assertEqual(1, threads)
        self.assertTrue(one == everywhere)
        windows = os.path.join(self.scratch, "windows", "app.exe")
        os.makedirs(os.path.dirname(windows), exist_ok=True)
        w = subprocess.run([harness.CONFIG["wine_run"], harness.CONFIG["onefile_windows"], "pack",
                            harness.to_windows(self.tree), "--module", "test_app.dll", "-o",
                            harness.to_windows(windows), "--level", "1", "--quiet", "--no-sbom"],
                           env=harness.wine_env(), capture_output=True)
        self.assertEqual(0, w.returncode, w)
        self.assertTrue(payload(windows) == everywhere)


if __name__ == "__main__":
    unittest.main()
