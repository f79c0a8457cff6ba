"""Launchers of a program module: the first file is an ordinary console
program (tests/apps/test_program.cpp) packed with a DLL of its own; the
parent unpacks and starts that program itself, waits for it, passes its
exit code on and removes every file."""

import os
import shutil
import signal
import unittest

import harness
from harness import parallel
import payloads
from live_run import SENTINELS, LiveRun, guarded_directory, sentinels_left
from test_job import processes

STATUS_DLL_NOT_FOUND = 0xC0000135
ERROR_BAD_EXE_FORMAT = 193


def read(path):
    with open(path, "rb") as f:
        return f.read()


def program_entries(with_helper=True, program=None):
    files = [("tool.exe", program if program is not None else read(harness.CONFIG["test_program"]))]
    if with_helper:
        files.append(("program_helper.dll", read(harness.CONFIG["program_helper"])))
    files.append(("data\\note.txt", b"a note"))
    return payloads.payload(payloads.entries(files))


def values(result, key):
    return [line[len(key) + 1:] for line in result.lines() if line.startswith(key + "=")]


class ProgramModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("program_module")
        cls.exe = harness.link_launcher(cls.scratch, program_entries(), name="tool_launcher", program_module=True)
        cls.cwd = guarded_directory(cls.scratch)

    def run_program(self, args, **kwargs):
        return harness.run(self.exe, args, via_runner=True, cwd=self.cwd, **kwargs)

    def test_arguments_reach_the_program_unchanged(self):
        args = ["plain", "two words", "", 'a "quoted" word', "trailing\\", "back\\\\\"slash", "tab\there",
                "ünïcödé €", "--print-args"]
        result = self.run_program(args)
        self.assertEqual(result.code, 0, result)
        program = values(result, "arg[0]")[0]
        self.assertTrue(program.endswith("\\tool.exe"), program)
        self.assertEqual(harness.to_unix(program), os.path.join(harness.to_unix(program.rsplit("\\", 1)[0]),
                                                                "tool.exe"))
        self.assertEqual([values(result, "arg[%d]" % i)[0] for i in range(1, len(args) + 1)], args)
        self.assertEqual(values(result, "argc"), [str(len(args) + 1)])
        self.assertEqual(result.target_dirs(), [])

    def test_exit_codes_pass_with_all_32_bits(self):
        codes = [0, 3, 255, 256, 0x7FFFFFFF, 0x80000001, 0xFFFFFFFF]
        results = parallel(lambda code: self.run_program(["--exit=%#x" % code]), codes)
        for code, result in zip(codes, results):
            with self.subTest(code="%#x" % code):
                self.assertEqual(result.code, code, result)
                self.assertEqual(result.target_dirs(), [])
        self.assertEqual(sentinels_left(self.cwd), SENTINELS)

    def test_variables_files_and_own_dll(self):
        # Decoys where a careless search would look first: the current
        # directory and the launcher's own directory.
        helper = read(harness.CONFIG["program_helper"])
        for directory in (self.cwd, self.scratch):
            with open(os.path.join(directory, "program_helper.dll"), "wb") as f:
                f.write(helper)
        try:
            result = self.run_program(["--print-env", "--print-files", "--print-helper", "--print-dir"])
        finally:
            for directory in (self.cwd, self.scratch):
                os.remove(os.path.join(directory, "program_helper.dll"))
        self.assertEqual(result.code, 0, result)
        program_dir = values(result, "program_dir")[0]
        self.assertEqual(values(result, "QUARLE_ONEFILE_DIRECTORY"), [harness.to_windows(self.scratch)])
        self.assertEqual(values(result, "QUARLE_ORIGINAL_ARGV0"), [harness.to_windows(self.exe)])
        self.assertTrue(values(result, "QUARLE_ONEFILE_PARENT")[0].isdigit(), result)
        self.assertEqual(values(result, "QUARLE_ONEFILE_START"), [result.start])
        self.assertTrue(os.path.basename(harness.to_unix(program_dir)).endswith("_" + result.start), program_dir)
        self.assertEqual(sorted(values(result, "file")), ["program_helper.dll", "tool.exe"])
        self.assertEqual(values(result, "helper"), [program_dir + "\\program_helper.dll"])
        self.assertEqual(result.target_dirs(), [])

    def test_launcher_waits_for_the_program_not_its_descendants(self):
        # The grandchild runs the same image from the unpacked directory.
        # The launcher ends when the program ends, not when the grandchild
        # does (within the time bound, not after 30 s); while the grandchild
        # runs, the deletion retries (on Windows its image stays locked), and
        # one that outlives the retries is ended with the launcher (the job)
        # and may leave its files.
        rows = [1000, 30000]
        results = parallel(lambda ms: self.run_program(["--grandchild=%d" % ms, "--exit=5"], timeout=20), rows)
        for ms, result in zip(rows, results):
            with self.subTest(grandchild_ms=ms):
                print("grandchild of %d ms: launcher ended after %.2f s" % (ms, result.elapsed))
                self.assertEqual(result.code, 5, result)
                self.assertTrue(values(result, "grandchild")[0].isdigit(), result)
                if ms < 2000:
                    self.assertEqual(result.target_dirs(), [])
                for left in result.target_dirs():
                    shutil.rmtree(left, ignore_errors=True)

    def test_ctrl_c(self):
        code = 0xE000002B
        rows = [("program returns its own code", ["--ctrl-exit=%#x" % code]),
                ("program ignores it", ["--ignore-ctrl"])]

        def interrupt(row):
            _, first = row
            run = LiveRun(self.exe, first + ["--print-dir", "--sleep=30000", "--exit=7"], via_runner=True,
                          cwd=self.cwd)
            target = harness.to_unix(run.wait_for("program_dir"))
            pids = run.wine_pids() + [pid for pid, argv in processes(run.start)
                                      if argv[0].lower().endswith(b"tool.exe")]
            for pid in pids:
                os.kill(pid, signal.SIGINT)
            return target, pids, run.finish(timeout=25)

        for (label, first), (target, pids, result) in zip(rows, parallel(interrupt, rows)):
            with self.subTest(label):
                self.assertEqual(len(pids), 2, pids)
                if first[0].startswith("--ctrl-exit"):
                    self.assertEqual(result.code, code, "%#x %r" % (result.code, result))
                else:
                    self.assertNotEqual(result.code, 7, result)
                self.assertFalse(os.path.exists(target))
        self.assertEqual(sentinels_left(self.cwd), SENTINELS)

    def test_program_that_cannot_start(self):
        rows = [("its DLL missing", program_entries(with_helper=False)),
                ("not a program", program_entries(program=b"this is not a program"))]

        def launch(row):
            label, payload = row
            exe = harness.link_launcher(self.scratch, payload, name=label.replace(" ", "_"), program_module=True)
            return harness.run(exe, [], via_runner=True, cwd=self.cwd)

        missing, not_a_program = parallel(launch, rows)
        # The system starts the process and its loader ends it.
        self.assertEqual(missing.code, STATUS_DLL_NOT_FOUND, "%#x %r" % (missing.code, missing))
        self.assertEqual(missing.target_dirs(), [])
        # The system refuses the start: the launcher's own message; as after
        # every failure, the files stay for inspection.
        self.assertEqual(not_a_program.code, 2, not_a_program)
        self.assertRegex(not_a_program.stderr, rb"^Error, couldn't launch child \(\[Error %d\] [^\r\n%%]*"
                         rb"\\tool\.exe[^\r\n%%]*\S\)\r\n$" % ERROR_BAD_EXE_FORMAT)
        left = not_a_program.target_dirs()
        self.assertEqual(len(left), 1, left)
        shutil.rmtree(left[0])


if __name__ == "__main__":
    unittest.main()
