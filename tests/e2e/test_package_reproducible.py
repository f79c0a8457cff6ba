"""Two builds of the packages from the same tree, in two directories, are
the same bytes: the tree's files copied elsewhere, the programs the packages
hold built there again (only those, with the same zstd from setup), and both
packed, the copy's with another umask and time zone."""

import os
import subprocess
import unittest

import harness
from test_package import make_packages, read

ROOT = harness.CONFIG["source_dir"]


class ReproduciblePackageTest(unittest.TestCase):
    def test_two_directories_give_the_same_packages(self):
        scratch = harness.scratch("package_reproducible")
        here = make_packages(os.path.join(scratch, "here"))

        # The tree as git sees it, changes not yet committed included.
        copy = os.path.join(scratch, "elsewhere", "tree")
        os.makedirs(copy)
        names = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                               check=True, capture_output=True).stdout
        names = b"\0".join(n for n in names.split(b"\0") if n and os.path.isfile(os.path.join(ROOT.encode(), n)))
        listing = os.path.join(scratch, "files")
        with open(listing, "wb") as f:
            f.write(names)
        subprocess.run(["bash", "-c", 'set -o pipefail; tar -C "$0" --null -T "$1" -cf - | tar -C "$2" -xf -',
                        ROOT, listing, copy], check=True)

        build = os.path.join(copy, "build", "win")
        steps = [["cmake", "-S", copy, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(copy, "cmake", "mingw-w64-x86_64.cmake"),
                  "-DONEFILE_DEPS_DIR=" + os.path.join(ROOT, "build", "deps"), "-DONEFILE_BUILD_TESTS=OFF"],
                 ["cmake", "--build", build, "-j4", "--target", "onefile_host", "onefile_windows", "onefile_docs"]]
        other = dict(os.environ, TZ="Asia/Tokyo")
        for step in steps:
            done = subprocess.run(step, cwd=copy, capture_output=True, text=True, env=other,
                                  preexec_fn=lambda: os.umask(0o077))
            self.assertEqual(0, done.returncode, done.stdout[-3000:] + done.stderr[-3000:])
        elsewhere = make_packages(os.path.join(scratch, "elsewhere", "out"), build_dir=build, script_root=copy,
                                  env=other, umask=0o077)
        self.assertEqual([os.path.basename(p) for p in here], [os.path.basename(p) for p in elsewhere])
        for a, b in zip(here, elsewhere):
            self.assertTrue(read(a) == read(b), "%s and %s differ" % (a, b))


if __name__ == "__main__":
    unittest.main()
