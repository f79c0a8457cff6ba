"""A command written at pack time (onefile pack --command): its words are
split once, stored as words and shown again by verify and list; the
launcher expands {APP}, {LAUNCHER} and {LAUNCHER_DIR} in them (never in the
user's arguments), starts the program they name with them, and puts the
user's own tail after them unchanged. Commands that name a file outside the
payload, a batch file or an unknown placeholder are refused when packing."""

import os
import shutil
import unittest

import harness
from harness import parallel
from test_onefile import onefile
from test_program_line import arguments
from test_program_module import program_entries, values


class PackedCommandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("packed_command")
        cls.tree = os.path.join(cls.scratch, "tree")
        os.makedirs(os.path.join(cls.tree, "bin"), exist_ok=True)
        shutil.copy(harness.CONFIG["test_program"], os.path.join(cls.tree, "bin", "tool.exe"))
        shutil.copy(harness.CONFIG["program_helper"], os.path.join(cls.tree, "bin", "program_helper.dll"))
        with open(os.path.join(cls.tree, "run.cmd"), "w") as f:
            f.write("@echo off\r\n")
        with open(os.path.join(cls.tree, "notes.txt"), "w") as f:
            f.write("notes")

    def pack(self, name, command, *extra):
        exe = os.path.join(self.scratch, name + ".exe")
        return exe, onefile("pack", self.tree, "--command", command, "-o", exe, "--quiet", "--subsystem", "console",
                            *extra)

    def test_words_are_stored_expanded_and_put_before_the_user_tail(self):
        # The stored words as the program reads them (the launcher's own
        # directory and path filled in below), and the user's tail unchanged
        # after them, placeholders and all.
        command = ('"{APP}\\bin\\tool.exe" --print-args plain "two words" "" "say \\"hi\\"" '
                   '"trailing\\\\" back\\slash "{app}\\notes.txt" --root={APP} "{LAUNCHER}" {LAUNCHER_DIR}\\x '
                   '{} {\\"a\\":1} {x \u00fcn\u00efc\u00f6d\u00e9')
        exe, packed = self.pack("words", command)
        self.assertEqual(packed.returncode, 0, packed)
        tail = '"user ""arg""" {APP} \\"q\\" end\\'
        result = harness.run(exe, [], via_runner=True, env={"RUN_CHILD_COMMAND_LINE": "w.exe " + tail})
        self.assertEqual(result.code, 0, result)
        program = values(result, "arg[0]")[0]
        app = program.rsplit("\\", 2)[0]
        self.assertTrue(program.endswith("\\bin\\tool.exe"), program)
        launcher = harness.to_windows(exe)
        fixed = ["--print-args", "plain", "two words", "", 'say "hi"', "trailing\\", "back\\slash",
                 app + "\\notes.txt", "--root=" + app, launcher, launcher.rsplit("\\", 1)[0] + "\\x",
                 "{}", '{"a":1}', "{x", "\u00fcn\u00efc\u00f6d\u00e9"]
        plain = harness.run(harness.CONFIG["test_program"], [], via_runner=True,
                            env={"RUN_CHILD_COMMAND_LINE": "t.exe --print-args " + tail})
        self.assertEqual(arguments(result), fixed + arguments(plain)[1:])
        self.assertEqual(arguments(plain)[1:], ['user "arg"', "{APP}", '"q"', "end\\"])
        self.assertEqual(result.target_dirs(), [])

        # verify and list show the words, quoted as the launcher joins them:
        # list first of all, verify among the settings.
        shown = 'command: "{APP}\\bin\\tool.exe" --print-args plain "two words" "" "say \\"hi\\""'
        for action, line in (("verify", 2), ("list", 0)):
            r = onefile(action, exe)
            self.assertEqual(r.returncode, 0, r)
            self.assertTrue(r.stdout.decode().splitlines()[line].startswith(shown), r.stdout)
        self.assertIn("\tbin\\tool.exe", onefile("list", exe).stdout.decode().splitlines()[1])

    def test_program_form_guarantees_hold(self):
        # The program named in another letter case than the file's.
        exe, packed = self.pack("codes", '"{app}\\BIN\\Tool.EXE" --print-env --print-dir')
        self.assertEqual(packed.returncode, 0, packed)
        self.assertIn(b'command: "{APP}\\bin\\tool.exe" --print-env', onefile("verify", exe).stdout)
        codes = [0, 0x80000001, 0xFFFFFFFF]
        results = parallel(lambda code: harness.run(exe, ["--exit=%#x" % code], via_runner=True), codes)
        for code, result in zip(codes, results):
            self.assertEqual(result.code, code, result)
            self.assertEqual(values(result, "QUARLE_ONEFILE_DIRECTORY"), [harness.to_windows(self.scratch)])
            self.assertEqual(values(result, "QUARLE_ONEFILE_START"), [result.start])
            self.assertEqual(result.target_dirs(), [])

    def test_command_naming_another_file_than_the_payloads_first(self):
        # A ready payload whose first file is not the command's program:
        # refused when it runs, before anything is unpacked.
        payload = os.path.join(self.scratch, "other.payload")
        with open(payload, "wb") as f:
            f.write(program_entries())
        exe = os.path.join(self.scratch, "other.exe")
        r = onefile("pack", "--payload-file", payload, "--module", "other.exe", "--command", "{APP}\\other.exe",
                    "-o", exe, "--quiet")
        self.assertEqual(r.returncode, 0, r)
        result = harness.run(exe, ["--print-args"], via_runner=True)
        self.assertEqual(result.code, 2, result)
        self.assertEqual(result.stdout, b"Error, the packed command does not name the application module.\r\n")
        self.assertEqual(result.target_dirs(), [])

    def test_refused_commands(self):
        rows = [
            ("unknown placeholder", '"{APP}\\bin\\tool.exe" --home={HOME}', (), "unknown placeholder {HOME}"),
            ("program outside the payload", '"C:\\Windows\\notepad.exe" x', (), "{APP}\\NAME.exe"),
            ("launcher's folder", '"{LAUNCHER_DIR}\\tool.exe"', (), "{APP}\\NAME.exe"),
            ("leaving the directory", '"{APP}\\..\\tool.exe"', (), "leave"),
            ("missing program", '"{APP}\\bin\\other.exe"', (), "no such module"),
            ("batch file", '"{APP}\\run.cmd" x', (), "batch file"),
            ("batch file in another case", '"{APP}\\RUN.BAT"', (), "batch file"),
            ("not a program", '"{APP}\\notes.txt"', (), "not a program"),
            ("another module", '"{APP}\\bin\\tool.exe"', ("--module", "notes.txt"), "another file"),
            ("empty", '   ', (), "empty"),
        ]
        for label, command, extra, message in rows:
            with self.subTest(label):
                exe, r = self.pack("refused", command, *extra)
                self.assertEqual(r.returncode, 1, r)
                self.assertIn(message, r.stderr.decode())
                self.assertFalse(os.path.exists(exe))


if __name__ == "__main__":
    unittest.main()
