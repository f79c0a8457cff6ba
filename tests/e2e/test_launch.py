"""The two-stage launch as a user sees it: exit codes and arguments passed
through both stages, the variables the application finds, how a run
decides between the parent and the child role, and the failures of the
in-process entry with their messages."""

import os
import shutil
import subprocess
import unittest

from cases import case
import harness
from harness import parallel
import payloads
from live_run import LiveRun, guarded_directory



def expected_dir(result):
    """The target directory the application should run from, from what it
    saw of the two role variables."""
    return "%s\\onefile_%s_%s" % (harness.to_windows(harness.TEMP), result.value("QUARLE_ONEFILE_PARENT"),
                                  result.value("QUARLE_ONEFILE_START"))


class LaunchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("launch")
        cls.cwd = guarded_directory(cls.scratch)
        cls.exe = harness.link_launcher(cls.scratch, payloads.payload(harness.app_payload()))

    def run_launcher(self, args, exe=None, **kw):
        kw.setdefault("cwd", self.cwd)
        return harness.run(exe or self.exe, args, **kw)

    def test_exit_code_of_run_code_passes_through_both_stages(self):
        # Read through the runner: the Unix side would keep 8 bits only.
        rows = [case("zero", exit="0", code=0), case("small", exit="5", code=5),
                case("negative", exit="-5", code=2**32 - 5), case("lowest", exit="-2147483648", code=0x80000000),
                case("status", exit="0xC0000005", code=0xC0000005),
                case("highest", exit="4294967295", code=0xFFFFFFFF)]
        results = parallel(lambda row: self.run_launcher(["--exit=" + row.exit], via_runner=True), rows)
        for row, result in zip(rows, results):
            with self.subTest(exit=row.exit):
                self.assertEqual(result.code, row.code, result)
                self.assertEqual(result.target_dirs(), [])

    def test_arguments_reach_run_code_exactly(self):
        # Wine builds the Windows command line from the Unix argv; the
        # launcher splits it, quotes it again for the child, and the child
        # splits it once more. Each row must survive all three.
        arguments = ["one", "", "two words", 'say "hi"', '"', "a\\", "trailing space \\",
                     "c:\\dir\\\\", 'x\\"y', 'a""b', "\t tab ", "Grüße 日本", "😀 U+1F600", "-", "--x=\"q\""]
        for via_runner in (False, True):
            with self.subTest(via_runner=via_runner):
                result = self.run_launcher(["--print-args"] + arguments, via_runner=via_runner)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(result.value("argc"), str(len(arguments) + 2))
                # The module path comes first, then the launcher's own
                # arguments in order.
                self.assertEqual(result.value("arg[0]"), harness.to_windows(self.exe))
                seen = [result.value("arg[%d]" % (i + 2)) for i in range(len(arguments))]
                self.assertEqual(seen, arguments)

    def test_variables_the_application_finds(self):
        result = self.run_launcher(["--print-env", "--print-dir"])
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.value("QUARLE_ONEFILE_DIRECTORY"), harness.to_windows(self.scratch))
        self.assertEqual(result.value("QUARLE_ORIGINAL_ARGV0"), harness.to_windows(self.exe))
        self.assertEqual(result.value("QUARLE_ONEFILE_START"), result.start)
        parent = result.value("QUARLE_ONEFILE_PARENT")
        self.assertRegex(parent, r"^[1-9][0-9]*$")
        # The application runs in the child, a process of its own.
        self.assertNotEqual(parent, result.value("pid"))
        self.assertEqual(result.value("module_dir"), expected_dir(result))

    def test_original_argv0_is_the_first_argument_as_received(self):
        # Started by a Windows program with a relative name: the child's
        # first argument is the module path, the variable keeps the name.
        result_file = os.path.join(self.scratch, "argv0.txt")
        command = [harness.CONFIG["run_child"], harness.to_windows(result_file), "launcher.exe",
                   "--print-args", "--print-env"]
        p = subprocess.run([harness.CONFIG["wine_run"]] + command, cwd=self.scratch, timeout=60,
                           env=harness.wine_env({"QUARLE_ONEFILE_START": harness.new_start()}),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        with open(result_file) as f:
            code = int(f.read())
        result = harness.Result(code, p.stdout, p.stderr, None, 0)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.value("QUARLE_ORIGINAL_ARGV0"), "launcher.exe")
        self.assertEqual(result.value("arg[0]"), harness.to_windows(self.exe))

    def test_launcher_directory_by_location(self):
        # A launcher in the root of a drive gets "C:", without the
        # backslash; one in a directory whose name has spaces and
        # non-ASCII text (which has a short form) keeps the long text, and
        # its child still recognises the parent through the short form.
        drive_c = os.path.join(harness.PREFIX, "drive_c")
        root_exe = os.path.join(drive_c, "launch_test_%d.exe" % os.getpid())
        spaced_dir = os.path.join(self.scratch, "dir with spaces ü")
        os.makedirs(spaced_dir, exist_ok=True)
        spaced_exe = os.path.join(spaced_dir, "my launcher.exe")
        shutil.copy(self.exe, root_exe)
        shutil.copy(self.exe, spaced_exe)
        try:
            rows = [case("drive root", exe=root_exe, directory="C:"),
                    case("spaced directory", exe=spaced_exe, directory=harness.to_windows(spaced_dir))]
            results = parallel(lambda row: self.run_launcher(["--print-env", "--print-dir"], exe=row.exe,
                                                             timeout=60), rows)
            for row, result in zip(rows, results):
                with self.subTest(exe=row.exe):
                    self.assertEqual(result.code, 0, result)
                    self.assertEqual(result.value("QUARLE_ONEFILE_DIRECTORY"), row.directory)
                    self.assertEqual(result.value("module_dir"), expected_dir(result))
                    self.assertEqual(result.target_dirs(), [])
        finally:
            os.remove(root_exe)


class RoleDecisionTest(unittest.TestCase):
    """A second copy of the launcher runs in the background for the whole
    class: its processes are live ones of another executable file, and it
    keeps the Wine server up, so that the identifier of a process that has
    ended is not handed out again while a case needs it to be stale."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("launch_roles")
        cls.cwd = guarded_directory(cls.scratch)
        cls.exe = harness.link_launcher(cls.scratch, payloads.payload(harness.app_payload()))
        other_dir = os.path.join(cls.scratch, "other")
        os.makedirs(other_dir)
        cls.other_exe = os.path.join(other_dir, "launcher.exe")
        shutil.copy(cls.exe, cls.other_exe)
        cls.background = LiveRun(cls.other_exe, ["--print-env", "--print-dir", "--wait-stdin"], cwd=cls.cwd)
        cls.other_parent = cls.background.wait_for("QUARLE_ONEFILE_PARENT")
        cls.other_start = cls.background.wait_for("QUARLE_ONEFILE_START")
        cls.other_module_dir = cls.background.wait_for("module_dir")

    @classmethod
    def tearDownClass(cls):
        cls.background.release()
        cls.background.finish()

    def run_launcher(self, args, env=None, start=None):
        return harness.run(self.exe, args, env=env, start=start, cwd=self.cwd)

    def test_values_that_name_no_parent_run(self):
        ended = self.run_launcher(["--print-env"])
        stale = ended.value("QUARLE_ONEFILE_PARENT")
        self.assertIsNotNone(stale, ended)
        # Each row: the inherited QUARLE_ONEFILE_PARENT, and whether the
        # inherited start time must be kept (absent or empty value) or be
        # replaced by a fresh one (a value that was tested and failed).
        rows = [
            case("absent", parent=None, keeps_start=True),
            case("empty", parent="", keeps_start=True),
            case("digits then text", parent="12abc", keeps_start=False),
            case("no digits", parent="abc", keeps_start=False),
            case("beyond 32 bits", parent="4294967296", keeps_start=False),
            case("far beyond 32 bits", parent="99999999999999999999", keeps_start=False),
            case("ended process", parent=stale, keeps_start=False),
            case("live process of another executable", parent=self.other_parent, keeps_start=False),
        ]

        def launch(row):
            env = {"QUARLE_ONEFILE_PARENT": row.parent} if row.parent is not None else {}
            return self.run_launcher(["--print-env", "--print-dir"], env=env)

        for row, result in zip(rows, parallel(launch, rows)):
            value = row.parent
            with self.subTest(row.name, value=value):
                self.assertEqual(result.code, 0, result)
                parent = result.value("QUARLE_ONEFILE_PARENT")
                # Parent role: the launcher published its own identifier.
                self.assertRegex(parent, r"^[1-9][0-9]*$")
                self.assertNotEqual(parent, value)
                self.assertNotEqual(parent, result.value("pid"))
                start = result.value("QUARLE_ONEFILE_START")
                if row.keeps_start:
                    self.assertEqual(start, result.start)
                else:
                    self.assertRegex(start, r"^[0-9]+$")
                    self.assertNotEqual(start, result.start)
                self.assertEqual(result.value("module_dir"), expected_dir(result))
                self.assertFalse(os.path.exists(harness.to_unix(result.value("module_dir"))))

    def test_copy_at_another_path_with_the_parents_variables_unpacks_its_own(self):
        result = self.run_launcher(["--print-env", "--print-dir"], start=self.other_start,
                                   env={"QUARLE_ONEFILE_PARENT": self.other_parent})
        self.assertEqual(result.code, 0, result)
        self.assertNotEqual(result.value("QUARLE_ONEFILE_PARENT"), self.other_parent)
        self.assertNotEqual(result.value("QUARLE_ONEFILE_START"), self.other_start)
        self.assertNotEqual(result.value("module_dir"), self.other_module_dir)
        self.assertEqual(result.value("module_dir"), expected_dir(result))
        # The other run's files are not this run's to delete.
        self.assertTrue(os.path.isfile(os.path.join(harness.to_unix(self.other_module_dir), "test_app.dll")))

    def test_relaunch_from_inside_the_application_unpacks_its_own(self):
        # The relaunch inherits the parent run's variables, but the parent
        # run did not start it: it is a launch of its own.
        result = self.run_launcher(["--print-dir", "--relaunch"])
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.value("relaunch_exit"), "0", result)
        dirs = [line[len("module_dir="):] for line in result.lines() if line.startswith("module_dir=")]
        pids = [line[len("pid="):] for line in result.lines() if line.startswith("pid=")]
        self.assertEqual(len(dirs), 2, result)
        self.assertNotEqual(dirs[0], dirs[1])
        self.assertNotEqual(pids[0], pids[1])
        for directory in dirs:
            self.assertFalse(os.path.exists(harness.to_unix(directory)))


class EntryFailureTest(unittest.TestCase):
    def test_message_rows(self):
        scratch = harness.scratch("launch_entry")
        cwd = guarded_directory(scratch)
        with open(harness.CONFIG["no_entry_app"], "rb") as f:
            no_entry = f.read()
        # Each row: payload entries, the stream the message goes to, and
        # the message. The parent passes the child's exit code 2 on and
        # still cleans up.
        rows = [
            case("not a module", files=[("readme.txt", b"plain text, not a module\n"), ("data.bin", b"\0" * 64)],
                 # One line: the system's text without its line end, the
                 # module's path in place of its "%1".
                 stream="stderr", message=r"Error, load DLL\. \(\[Error 193\] [^\r\n%]*\\readme\.txt[^\r\n%]*\S\)"),
            case("no run_code", files=[("no_entry_app.dll", no_entry)],
                 stream="stdout", message=r"Error, DLL entry point not found\."),
            case("no entry at all", files=[],
                 stream="stdout", message=r"Error, attached data holds no application module\."),
        ]

        def launch(row):
            exe = harness.link_launcher(scratch, payloads.payload(payloads.entries(row.files)),
                                        name=row.name.replace(" ", "_"))
            return harness.run(exe, ["--print-args"], cwd=cwd)

        for row, result in zip(rows, parallel(launch, rows)):
            stream, message = row.stream, row.message
            with self.subTest(row.name):
                self.assertEqual(result.code, 2, result)
                text = getattr(result, stream).decode("utf-8", "replace")
                other = result.stderr if stream == "stdout" else result.stdout
                self.assertRegex(text, r"^%s\r\n$" % message)
                self.assertEqual(other, b"")
                self.assertEqual(result.target_dirs(), [])


if __name__ == "__main__":
    unittest.main()
