"""The unpacked directory cannot be swapped under the child. A Windows-side
attacker (tests/tools/dir_swapper.cpp) waits for a run's child process,
renames the run's target directory aside and puts its own directory with a
planted module in its place. The planted module never runs. With the launcher as built, the system refuses
the rename (the parent holds the directory open without sharing delete).
With a test-only launcher whose parent holds nothing
(no_directory_hold.cpp), the rename goes through and the child finds that
the directory is not the one its parent unpacked into and refuses to load
("Error, load DLL." with ERROR_FILE_INVALID, exit code 2).

The folder above the run's directory is another matter: Wine lets a
Windows-side program rename it while the launcher holds the directory (on
Windows the open directory below stops that). The attacker waits until a
large file of the payload is being unpacked, renames the folder that holds
the run directories aside and makes it again with a directory of the run's
name holding its own module (a DLL exporting run_code, or a program). The
parent holds every folder above its directory without sharing delete, so
the system refuses the rename (before, it went through). With a test-only
launcher that holds no folder above its directory (no_ancestor_hold.cpp)
the rename goes through, and the run refuses all the same: the child finds another directory than the one its
parent made ("Error, load DLL.", ERROR_FILE_INVALID), and a program module
started from the planted file is ended before it runs ("Error, couldn't
launch child", ERROR_FILE_INVALID). Before either was checked, the planted
run_code ran (exit code 77) and so did the planted program (66)."""

import glob
import os
import re
import shutil
import subprocess
import unittest

import harness
import payloads

ERROR_FILE_INVALID = 1006
ERROR_SHARING_VIOLATION = 32
# ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
MISSING = (2, 3)
ATTEMPTS = 8
# Zeros: quick to pack, and the unpacking writes them for long enough that
# the attacker acts while it is under way.
BIG_FILE = ("big.bin", bytes(128 << 20))


def swap_during_run(test, exe, start, swapper_args):
    """Runs exe (run start) while the swapper, given start and swapper_args, lies in wait for its directory;
    returns the swapper's report and the run's result."""
    swapper = subprocess.Popen([harness.CONFIG["wine_run"], harness.CONFIG["dir_swapper"], start] + swapper_args,
                               env=harness.wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    try:
        test.assertEqual(swapper.stdout.readline().strip(), b"ready")
        result = harness.run(exe, ["--print-dir"], start=start)
        swap = swapper.communicate(timeout=60)[0].decode().strip()
    finally:
        if swapper.poll() is None:
            swapper.kill()
    return swap, result


def link_wrapped(directory, payload, wrapper, wrapped, **settings):
    """A launcher linked with the test-only wrapper (a .cpp beside this file)
    for the calls wrapped (their symbols, given to --wrap)."""
    return harness.link_launcher(directory, payload, link=True,
                                 extra_link=[harness.test_object(directory, wrapper)] +
                                 ["-Wl,--wrap=" + w for w in wrapped], **settings)


def link_not_held(directory, payload, **settings):
    """A launcher whose parent holds neither its directory nor the folders
    above it (no_directory_hold.cpp)."""
    return link_wrapped(directory, payload, "no_directory_hold.cpp",
                        ["_Z23create_target_directoryP16target_directoryPKw",
                         "_Z23delete_target_directoryP16target_directory",
                         "_Z25target_directory_identityP16target_directoryP13file_identity",
                         "_Z21held_target_directoryPK16target_directory",
                         "_Z22enter_target_directoryP16target_directory",
                         "_Z22leave_target_directoryP16target_directory"], **settings)


def link_no_ancestor_hold(directory, payload, **settings):
    """A launcher that holds its directory but no folder above it
    (no_ancestor_hold.cpp)."""
    return link_wrapped(directory, payload, "no_ancestor_hold.cpp",
                        ["_Z20hold_directory_chainPKwyP15directory_chain",
                         "_Z14chain_leads_toPK15directory_chainPKwPv",
                         "_Z16hold_chain_abovePKwPvP15directory_chain"], **settings)


class DirectorySwapTest(unittest.TestCase):
    def attempt(self, exe):
        start = harness.new_start()
        try:
            return swap_during_run(self, exe, start,
                                   ["test_app.dll", harness.to_windows(harness.CONFIG["planted_app"])])
        finally:
            for left in glob.glob(os.path.join(harness.TEMP, "onefile_*_%s*" % start)):
                shutil.rmtree(left, ignore_errors=True)

    @classmethod
    def setUpClass(cls):
        directory = harness.scratch("directory_swap")
        payload = payloads.payload(harness.app_payload())
        cls.held = harness.link_launcher(directory, payload)
        cls.not_held = link_not_held(directory, payload, name="not_held")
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
                if re.match(r"Error, load DLL\. \(\[Error %d\] " % ERROR_SHARING_VIOLATION, result.stderr.decode()):
                    # The child looked while the attacker still held the new
                    # directory it was filling: nothing ran.
                    outcomes.append("looked while it was being filled")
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

class FolderAboveSwapTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = harness.scratch("folder_above_swap")
        with open(harness.CONFIG["test_program"], "rb") as f:
            program = f.read()
        with open(harness.CONFIG["program_helper"], "rb") as f:
            helper = f.read()
        template = "{PROGRAM_DIR}\\runs\\onefile_{PID}_{TIME}"
        cls.runs = os.path.join(cls.directory, "runs")
        dll_payload = payloads.payload(harness.app_payload([BIG_FILE]))
        program_payload = payloads.payload(payloads.entries(
            [("tool.exe", program), ("program_helper.dll", helper), BIG_FILE]))
        cls.dll_form = harness.link_launcher(cls.directory, dll_payload, name="dll_form", template=template)
        cls.program_form = harness.link_launcher(cls.directory, program_payload, name="program_form",
                                                 template=template, program_module=True)
        cls.dll_not_held = link_no_ancestor_hold(cls.directory, dll_payload, name="dll_not_held",
                                                 template=template)
        cls.program_not_held = link_no_ancestor_hold(cls.directory, program_payload, name="program_not_held",
                                                     template=template, program_module=True)

    def attempt(self, exe, module, planted):
        for left in (self.runs, self.runs + ".aside"):
            shutil.rmtree(left, ignore_errors=True)
        os.makedirs(self.runs)
        return swap_during_run(self, exe, harness.new_start(),
                               [module, harness.to_windows(planted), "above", harness.to_windows(self.runs),
                                BIG_FILE[0]])

    def refused(self, exe, module, planted, message):
        outcomes = []
        for _ in range(ATTEMPTS):
            swap, result = self.attempt(exe, module, planted)
            print("%s: %s, exit code %d" % (os.path.basename(exe), swap, result.code))
            self.assertNotIn(b"planted=1", result.stdout, (swap, result))
            if swap == "swap=ok" and result.code == 0:
                # The application had started before the attacker acted.
                outcomes.append("too late")
                continue
            self.assertEqual(swap, "swap=ok", result)
            self.assertEqual(result.code, 2, result)
            self.assertRegex(result.stderr.decode(), r"^%s \(\[Error %d\] " % (re.escape(message),
                                                                              ERROR_FILE_INVALID))
            outcomes.append("refused")
            break
        self.assertIn("refused", outcomes)

    def test_the_system_refuses_the_rename(self):
        for exe, module, planted in ((self.dll_form, "test_app.dll", harness.CONFIG["planted_app"]),
                                     (self.program_form, "tool.exe", harness.CONFIG["planted_program"])):
            with self.subTest(os.path.basename(exe)):
                swap, result = self.attempt(exe, module, planted)
                self.assertNotIn(b"planted=1", result.stdout, (swap, result))
                self.assertEqual(swap, "swap=rename:%d" % ERROR_SHARING_VIOLATION, result)
                self.assertEqual(result.code, 0, result)

    def test_a_planted_run_code_is_refused_by_the_child(self):
        self.refused(self.dll_not_held, "test_app.dll", harness.CONFIG["planted_app"], "Error, load DLL.")

    def test_a_planted_program_is_refused_at_its_start(self):
        self.refused(self.program_not_held, "tool.exe", harness.CONFIG["planted_program"],
                     "Error, couldn't launch child")


if __name__ == "__main__":
    unittest.main()
