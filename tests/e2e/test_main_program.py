"""An ordinary main() program packed with the ready run_code wrapper
(example/main_wrapper/run_code_main.c) and add_onefile_launcher: it gets its
arguments in the ANSI code page, opens and writes files by non-ASCII names
relative to the caller's current directory, and its main's result or exit()
code is the launcher's exit code."""

import os
import unittest

import harness

EXE = os.path.join(os.path.dirname(harness.CONFIG["test_app"]), "main_app_launcher.exe")


def hex_of(data):
    return data.hex()


class MainProgramTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = harness.scratch("main_program")
        with open(os.path.join(cls.dir, "Zürich-€.txt"), "wb") as f:
            f.write(b"opened by its ANSI name")
        with open(os.path.join(cls.dir, "Жук.txt"), "wb") as f:
            f.write(b"not reachable in this code page")
        rows = [
            # (label, arguments)
            ("arguments", ["plain", "Zürich", "€uro", "a b", "", "Жук", "ＡＢ", 'say "hi"']),
            ("files", ["--cat", "Zürich-€.txt", "--write", "Ärger-ß.txt", "written", "--cat", "Жук.txt",
                       "--return", "70000"]),
            ("exit call", ["--exit-call", "300", "--return", "4"]),
        ]
        # Wine takes the ANSI code page from the Unix locale: this one gives
        # Windows-1252, which holds some of the characters below and not others.
        results = harness.parallel(lambda row: harness.run(EXE, row[1], cwd=cls.dir, via_runner=True,
                                                           env={"LC_ALL": "C.UTF-8"}), rows)
        cls.results = dict(zip((label for label, _ in rows), results))
        cls.arguments = dict(rows)

    def acp(self, result):
        return "cp" + result.value("acp")

    def test_arguments_arrive_in_the_ansi_code_page(self):
        result = self.results["arguments"]
        self.assertEqual((result.code, result.stderr), (0, b""), result)
        self.assertEqual(self.acp(result), "cp1252", result)
        arguments = [harness.to_windows(EXE)] + self.arguments["arguments"]
        for i, argument in enumerate(arguments):
            with self.subTest(argument):
                # Characters outside the code page become "?", never a best
                # fit ("ＡＢ" would become "AB").
                self.assertEqual(result.value("arg%d" % i), hex_of(argument.encode("cp1252", errors="replace")))
        self.assertIsNone(result.value("arg%d" % len(arguments)))
        self.assertEqual(result.value("argv_end"), "null")

    def test_files_by_non_ascii_names_in_the_current_directory(self):
        result = self.results["files"]
        self.assertEqual((result.code, result.stderr), (70000, b""), result)
        lines = result.lines()
        self.assertIn("cat=opened by its ANSI name", lines)
        self.assertIn("write=ok", lines)
        with open(os.path.join(self.dir, "Ärger-ß.txt"), "rb") as f:
            self.assertEqual(f.read(), b"written")
        # A name the code page cannot hold is not reachable by an ANSI
        # call: the program gets "???.txt" and finds no such file.
        self.assertEqual(sum(line.startswith("cat_failed=") for line in lines), 1, lines)
        self.assertEqual(result.target_dirs(), [])

    def test_exit_called_inside_the_program_is_the_exit_code(self):
        result = self.results["exit call"]
        self.assertEqual((result.code, result.stderr), (300, b""), result)
        self.assertEqual(result.target_dirs(), [])


if __name__ == "__main__":
    unittest.main()
