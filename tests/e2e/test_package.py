"""onefile as users get it: scripts/package.sh's Debian package installed
into an empty root and used with nothing else (the packer, its CMake package
in a project of its own), and onefile.exe from the Windows archive. Every
launcher they make of the example application must be, byte for byte, the
one the build made (build/win/example/example_launcher.exe)."""

import os
import re
import shutil
import subprocess
import unittest
import zipfile

import harness

ROOT = harness.CONFIG["source_dir"]
EXAMPLE_TREE = harness.CONFIG["example_tree"]
EXAMPLE_LAUNCHER = harness.CONFIG["example_launcher"]
# The options example/CMakeLists.txt packs the example with.
EXAMPLE_OPTIONS = ["--module", "example_app.dll", "--company", "Example Company", "--product", "Example Product",
                   "--version", "1.2.3", "--quiet"]

# The package holds this and nothing else.
PACKAGE_FILES = {
    "./usr/bin/onefile",
    "./usr/lib/cmake/onefile/OnefileLauncher.cmake",
    "./usr/lib/cmake/onefile/onefileConfig.cmake",
    "./usr/lib/cmake/onefile/onefileConfigVersion.cmake",
    "./usr/share/bash-completion/completions/onefile",
    "./usr/share/doc/onefile/changelog.gz",
    "./usr/share/doc/onefile/copyright",
    "./usr/share/lintian/overrides/onefile",
    "./usr/share/onefile/include/onefile_progress.h",
    "./usr/share/man/man1/onefile.1.gz",
}

CONSUMER = """cmake_minimum_required(VERSION 3.20)
project(packed_example NONE)   # no compiler: the application comes ready made

find_package(onefile %(version)s CONFIG REQUIRED)
message(STATUS "packer: ${ONEFILE_PACKER}")
function(ask_for_a_later_major_version)
  find_package(onefile 99 CONFIG QUIET)
  message(STATUS "onefile 99 found: ${onefile_FOUND}")
endfunction()
ask_for_a_later_major_version()

add_onefile_launcher(example_launcher
  APP_DIR  ${CMAKE_CURRENT_SOURCE_DIR}/example_files
  MODULE   example_app.dll
  COMPANY  "Example Company"
  PRODUCT  "Example Product"
  VERSION  "1.2.3")
"""


def changelog_field(name):
    return subprocess.run(["dpkg-parsechangelog", "-l", os.path.join(ROOT, "packaging", "changelog"), "-S", name],
                          check=True, capture_output=True, text=True).stdout.strip()


def make_packages(out, build_dir=None, script_root=ROOT, env=None, umask=0o022):
    """The two packages of a built tree, made by the script as users run it."""
    made = subprocess.run(["bash", os.path.join(script_root, "scripts", "package.sh"), "--no-build",
                           "--build-dir", build_dir or harness.CONFIG["build_dir"], "--out", out],
                          capture_output=True, text=True, env=env, preexec_fn=lambda: os.umask(umask))
    if made.returncode != 0:
        raise AssertionError("package.sh failed:\n" + made.stdout + made.stderr)
    return made.stdout.split()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_example_run(test, exe, scratch):
    """The example application's output, as scripts/run_example.sh shows it."""
    ran = harness.run_to_files(exe, ["one", "two words"], scratch, label=os.path.basename(exe))
    test.assertEqual(0, ran.code, ran)
    lines = ran.stdout.decode().splitlines()
    test.assertEqual(["Hello from the example application.", "arguments (3):",
                      "  [0] " + harness.to_windows(exe), "  [1] one", "  [2] two words"], lines[:5])
    listing = lines[lines.index(next(l for l in lines if l.startswith("unpacked into "))) + 1:]
    test.assertEqual(["  docs\\notes.txt", "  example_app.dll", "  readme.txt", "exit code: 0"], listing)


class InstalledPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("package")
        cls.version = changelog_field("Version")
        cls.deb, cls.zip = make_packages(os.path.join(cls.scratch, "out"))
        # An empty root that dpkg installs into, with its own database.
        cls.root = os.path.join(cls.scratch, "root")
        for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
            os.makedirs(os.path.join(cls.root, d))
        open(os.path.join(cls.root, "var/lib/dpkg/status"), "w").close()
        # The C library the package depends on is the machine's, not the root's.
        subprocess.run(["dpkg", "--root=" + cls.root, "--force-depends", "--force-not-root", "-i", cls.deb],
                       check=True, capture_output=True)
        cls.onefile = os.path.join(cls.root, "usr", "bin", "onefile")

    def test_package_names_holds_and_describes_what_it_should(self):
        self.assertEqual("onefile_%s_amd64.deb" % self.version, os.path.basename(self.deb))
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], check=True, capture_output=True, text=True).stdout
        members = [line.split()[-1] for line in listing.splitlines()]
        self.assertEqual(PACKAGE_FILES, {m for m in members if not m.endswith("/")})
        self.assertEqual(sorted(members), members)
        self.assertTrue(all(" root/root " in line for line in listing.splitlines()), listing)
        control = subprocess.run(["dpkg-deb", "-f", self.deb, "Version", "Architecture", "Depends"],
                                 check=True, capture_output=True, text=True).stdout
        self.assertRegex(control, r"^Version: %s\nArchitecture: amd64\nDepends: libc6 \(>= [0-9.]+\)\n$" %
                         re.escape(self.version))
        version = subprocess.run([self.onefile, "--version"], capture_output=True, text=True)
        self.assertEqual((0, "onefile %s\n" % self.version), (version.returncode, version.stdout))

    def test_lintian_finds_nothing_beyond_the_overrides(self):
        # The overrides (packaging/lintian-overrides, with their reasons) are
        # what the README lists; anything else, down to pedantic, is a fault.
        linted = subprocess.run(["lintian", "--info", "--pedantic", "--fail-on", "error,warning,info,pedantic",
                                 self.deb], capture_output=True, text=True)
        self.assertEqual((0, ""), (linted.returncode, linted.stdout), linted.stdout + linted.stderr)

    def test_installed_onefile_packs_verifies_and_the_launcher_runs(self):
        out = os.path.join(self.scratch, "installed", "example_launcher.exe")
        os.makedirs(os.path.dirname(out))
        # Nothing of the build tree on the way: an empty environment, the
        # root as the current directory.
        packed = subprocess.run([self.onefile, "pack", EXAMPLE_TREE, "-o", out] + EXAMPLE_OPTIONS,
                                cwd=self.root, env={}, capture_output=True)
        self.assertEqual(0, packed.returncode, packed)
        self.assertTrue(read(out) == read(EXAMPLE_LAUNCHER), "not the build's example launcher")
        verified = subprocess.run([self.onefile, "verify", out], cwd=self.root, env={}, capture_output=True,
                                  text=True)
        self.assertEqual(0, verified.returncode, verified)
        self.assertIn("files: 3\n", verified.stdout)
        self.assertIn(": ok, 3 files, ", verified.stderr)
        check_example_run(self, out, self.scratch)

    def test_consumer_project_finds_the_installed_package(self):
        source, build = os.path.join(self.scratch, "consumer"), os.path.join(self.scratch, "consumer_build")
        shutil.copytree(EXAMPLE_TREE, os.path.join(source, "example_files"))
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(CONSUMER % {"version": self.version})
        configured = subprocess.run(["cmake", "-S", source, "-B", build,
                                     "-DCMAKE_PREFIX_PATH=" + os.path.join(self.root, "usr")],
                                    capture_output=True, text=True)
        self.assertEqual(0, configured.returncode, configured.stdout + configured.stderr)
        self.assertIn("-- packer: %s\n" % self.onefile, configured.stdout)
        self.assertIn("-- onefile 99 found: 0\n", configured.stdout)
        built = subprocess.run(["cmake", "--build", build], capture_output=True, text=True)
        self.assertEqual(0, built.returncode, built.stdout + built.stderr)
        self.assertTrue(read(os.path.join(build, "example_launcher.exe")) == read(EXAMPLE_LAUNCHER))

    def test_windows_archive_holds_onefile_exe_that_packs_the_same_launcher(self):
        top = "onefile-%s-win64" % self.version
        self.assertEqual(top + ".zip", os.path.basename(self.zip))
        unpacked = os.path.join(self.scratch, "zip")
        with zipfile.ZipFile(self.zip) as archive:
            self.assertEqual([top + "/onefile.exe", top + "/README.md", top + "/COPYRIGHT.txt"], archive.namelist())
            archive.extractall(unpacked)
        exe = os.path.join(unpacked, top, "onefile.exe")
        self.assertEqual(read(os.path.join(ROOT, "packaging", "copyright")),
                         read(os.path.join(unpacked, top, "COPYRIGHT.txt")))
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], check=True, capture_output=True,
                              text=True).stdout
        # Nothing beside it on a bare Windows: only DLLs every Windows has.
        self.assertEqual({"KERNEL32.dll", "msvcrt.dll"}, set(re.findall(r"DLL Name: (\S+)", dump)))
        version = subprocess.run([harness.CONFIG["wine_run"], exe, "--version"], env=harness.wine_env(),
                                 capture_output=True, text=True)
        self.assertEqual((0, "onefile %s\n" % self.version), (version.returncode, version.stdout))
        out = os.path.join(self.scratch, "windows", "example_launcher.exe")
        os.makedirs(os.path.dirname(out))
        packed = subprocess.run([harness.CONFIG["wine_run"], exe, "pack", harness.to_windows(EXAMPLE_TREE),
                                 "-o", harness.to_windows(out)] + EXAMPLE_OPTIONS,
                                env=harness.wine_env(), capture_output=True)
        self.assertEqual(0, packed.returncode, packed)
        self.assertTrue(read(out) == read(EXAMPLE_LAUNCHER), "not the host onefile's launcher")


if __name__ == "__main__":
    unittest.main()
