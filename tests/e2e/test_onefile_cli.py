"""onefile's command line as a user types it: help for every command in
every position it may be asked for, usage errors (exit 2, the problem and the
synopsis on stderr), --name=value and --name value alike, -- ending the
options, what goes to stdout and what to stderr, pack --dry-run, --verbose
and --exclude, and the bash completion made from the same table."""

import os
import subprocess
import unittest

import harness

ONEFILE = harness.CONFIG["onefile"]
COMMANDS = ["pack", "list", "extract", "verify", "info", "sbom", "help"]


def onefile(*args, cwd=None):
    return subprocess.run([ONEFILE] + [str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          cwd=cwd)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class HelpTest(unittest.TestCase):
    def test_every_command_answers_help_wherever_it_is_asked(self):
        # Where on the line help is asked for; "CMD" stands for the command.
        positions = [["CMD", "--help"], ["CMD", "-h"], ["help", "CMD"], ["CMD", "x.exe", "--help"],
                     ["CMD", "--help", "x.exe", "y"], ["CMD", "--frobnicate", "-h"], ["CMD", "a", "b", "c", "-h"]]
        for command in COMMANDS:
            expected = onefile("help", command)
            self.assertEqual((0, b""), (expected.returncode, expected.stderr), expected)
            self.assertTrue(expected.stdout.startswith(b"usage: onefile %s " % command.encode()), expected.stdout)
            self.assertIn(b"\noptions:\n  -h, --help ", expected.stdout)
            for position in positions:
                args = [command if a == "CMD" else a for a in position]
                with self.subTest(" ".join(args)):
                    r = onefile(*args)
                    self.assertEqual((0, expected.stdout, b""), (r.returncode, r.stdout, r.stderr))
        general = onefile("--help")
        self.assertEqual(0, general.returncode)
        for command in COMMANDS:
            self.assertRegex(general.stdout.decode(), r"\n  %s +\w" % command)
        for args in (["-h"], ["help"], ["--help", "pack"], ["-h", "--version"]):
            with self.subTest(" ".join(args)):
                r = onefile(*args)
                self.assertEqual((0, general.stdout, b""), (r.returncode, r.stdout, r.stderr))

    def test_help_after_the_end_of_the_options_is_an_operand(self):
        scratch = harness.scratch("cli_dashes")
        # list opens a file named --help, and says that it cannot.
        r = onefile("list", "--", "--help", cwd=scratch)
        self.assertEqual((1, b""), (r.returncode, r.stdout), r)
        self.assertRegex(r.stderr.decode(), r"^onefile: --help: cannot open: ")

    def test_usage_errors_exit_2_with_the_synopsis(self):
        rows = [
            ([], "no command", None),
            (["frobnicate"], "unknown command 'frobnicate'", None),
            (["--frobnicate"], "unknown option '--frobnicate'", None),
            (["--version", "x"], "--version takes no arguments", None),
            (["help", "frobnicate"], "no command 'frobnicate'", "help"),
            (["pack", "--modul=x.dll", "t", "-o", "x.exe"], "unknown option '--modul' for pack", "pack"),
            (["pack", "t", "u", "--module", "a.dll", "-o", "x.exe"], "pack takes at most 1 operand", "pack"),
            (["pack", "t", "--module", "a.dll"], "no output file (-o OUT.exe)", "pack"),
            (["pack", "t", "-o", "x.exe"], "APP_DIR needs --module NAME or --command TEXT", "pack"),
            (["pack", "t", "--module", "a.dll", "-o", "x.exe", "--level"], "--level needs a value (N)", "pack"),
            (["pack", "t", "--module", "a.dll", "-o", "x.exe", "--no-checksum=1"], "--no-checksum takes no value",
             "pack"),
            (["pack", "t", "--module", "a.dll", "-o", "x.exe", "--subsystem=posix"],
             "--subsystem takes windows or console, not 'posix'", "pack"),
            (["list"], "list needs FILE", "list"),
            (["list", "a", "b"], "list takes at most 1 operand", "list"),
            (["extract", "a"], "extract needs FILE DIR", "extract"),
            (["extract", "a", "b", "--max-bytes", "-1"], "--max-bytes needs a number of bytes", "extract"),
            (["verify", "a", "--verbose"], "unknown option '--verbose' for verify", "verify"),
            (["info"], "info needs FILE", "info"),
        ]
        for args, problem, command in rows:
            with self.subTest(" ".join(args) or "nothing"):
                r = onefile(*args)
                self.assertEqual((2, b""), (r.returncode, r.stdout), r)
                lines = r.stderr.decode().splitlines()
                self.assertEqual(2, len(lines), lines)
                self.assertIn(problem, lines[0])
                self.assertTrue(lines[0].startswith("onefile: "), lines)
                synopsis = "onefile: usage: onefile " + (command + " " if command else "COMMAND")
                self.assertTrue(lines[1].startswith(synopsis), lines)


class PackLineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("cli_pack")
        cls.tree = harness.write_tree(os.path.join(cls.scratch, "tree"), {
            "test_app.dll": read(harness.CONFIG["test_app"]), "data/a.txt": b"a\n", "data/b.pdb": b"b",
            "docs/guide.md": b"# guide\n", "docs/sub/deep.md": b"deep\n", "cache/x.bin": b"x" * 100,
            "keep/cache": b"a file named cache\n", "CON": b"a name a launcher refuses, left out below\n"})
        cls.excludes = ["--exclude", "*.PDB", "--exclude=docs/*.md", "--exclude", "cache/", "--exclude", "con"]
        cls.kept = {"test_app.dll", "data\\a.txt", "docs\\sub\\deep.md", "keep\\cache"}

    def test_option_forms_give_the_same_launcher(self):
        # The same name in a folder per form: the name is in the version
        # information.
        common = ["--company", "Co", "--template", "{TEMP}\\of_{PID}_{TIME}", "-q"] + self.excludes
        forms = [
            ("apart", [self.tree, "--module", "test_app.dll", "-o", "apart/x.exe"] + common),
            ("joined", [self.tree, "--module=test_app.dll", "--output=joined/x.exe", "--company=Co",
                        "--template={TEMP}\\of_{PID}_{TIME}", "--quiet", "--exclude=*.PDB", "--exclude=docs/*.md",
                        "--exclude=cache/", "--exclude=con"]),
            ("attached", ["-oattached/x.exe", "--module", "test_app.dll", self.tree] + common),
            # -- ends the options: an APP_DIR that starts with a dash.
            ("dashed", ["--module", "test_app.dll", "-o", "dashed/x.exe"] + common + ["--", "-tree"]),
        ]
        os.symlink(self.tree, os.path.join(self.scratch, "-tree"))
        made = []
        for label, args in forms:
            with self.subTest(label):
                os.makedirs(os.path.join(self.scratch, label))
                r = onefile("pack", *args, cwd=self.scratch)
                self.assertEqual((0, b"", b""), (r.returncode, r.stdout, r.stderr), r)
                made.append(read(os.path.join(self.scratch, label, "x.exe")))
        self.assertEqual(1, len(set(made)))
        listed = onefile("list", os.path.join(self.scratch, "apart", "x.exe")).stdout.decode().splitlines()
        self.assertEqual(self.kept, {line.split("\t")[1] for line in listed})

    def test_streams_verbose_and_quiet(self):
        out = os.path.join(self.scratch, "streams.exe")
        rows = [("plain", []), ("verbose", ["-v"]), ("quiet", ["-q"]), ("quiet wins", ["-q", "--verbose"])]
        for label, options in rows:
            with self.subTest(label):
                r = onefile("pack", self.tree, "--module", "test_app.dll", "-o", out, *(self.excludes + options))
                self.assertEqual((0, b""), (r.returncode, r.stdout), r)
                lines = r.stderr.decode().splitlines()
                if "-q" in options:
                    self.assertEqual([], lines)
                    continue
                packed = sorted(line for line in lines if line.startswith("onefile: packed "))
                self.assertEqual(sorted("onefile: packed %s (%d bytes)" % (name, len(harness.file_tree(
                    self.tree)[name])) for name in self.kept) if options else [], packed)
                rest = [line for line in lines if not line.startswith("onefile: packed ")]
                self.assertEqual(2, len(rest), lines)
                self.assertEqual("onefile: dll launcher of test_app.dll: subsystem windows (the default for a DLL), "
                                 "execution level requireAdministrator (the default for a DLL), unpacked per run "
                                 "into {TEMP}\\onefile_{PID}_{TIME}", rest[0])
                self.assertRegex(rest[1], r"^onefile: 4 files, \d+ bytes in, \d+ bytes of payload in 1 frame "
                                          r"\(window 2\^\d+\): .*streams\.exe$")
        listed = onefile("list", out).stdout.decode().splitlines()
        self.assertEqual(self.kept, {line.split("\t")[1] for line in listed})
        self.assertEqual("test_app.dll", listed[0].split("\t")[1])

    def test_dry_run_shows_and_writes_nothing(self):
        out = os.path.join(self.scratch, "dry", "x.exe")
        os.makedirs(os.path.dirname(out))
        with open(out, "wb") as f:
            f.write(b"an earlier launcher")
        r = onefile("pack", self.tree, "--module", "test_app.dll", "-o", out, "--dry-run", "--version", "3.1",
                    *self.excludes)
        self.assertEqual(0, r.returncode, r)
        lines = r.stdout.decode().splitlines()
        settings = [line for line in lines if ": " in line and "\t" not in line]
        self.assertEqual(["form: dll", "module: test_app.dll", "template: {TEMP}\\onefile_{PID}_{TIME}",
                          "unpack: per-run", "subsystem: windows", "execution_level: requireAdministrator",
                          "icon: no", "company: ", "product: ", "version: 3.1", "file_version: 3.1.0.0",
                          "keep_children: no", "sbom: yes", "progress: no", "progress_delay_ms: none",
                          "progress_timeout_s: none", "splash: none", "files: 4",
                          "bytes: %d" % sum(len(harness.file_tree(self.tree)[n]) for n in self.kept)], settings)
        files = {line.split("\t")[1]: int(line.split("\t")[0]) for line in lines if "\t" in line}
        self.assertEqual({n: len(harness.file_tree(self.tree)[n]) for n in self.kept}, files)
        self.assertEqual(1, len(r.stderr.splitlines()), r.stderr)  # the settings chosen
        self.assertEqual(["x.exe"], os.listdir(os.path.dirname(out)))
        self.assertEqual(b"an earlier launcher", read(out))
        # A dry run refuses what the run would, and leaves the file as well.
        refused = onefile("pack", self.tree, "--module", "test_app.dll", "-o", out, "--dry-run")
        self.assertEqual((1, b""), (refused.returncode, refused.stdout), refused)
        self.assertIn(b"/CON: 'CON' is a reserved device name", refused.stderr)
        self.assertEqual(b"an earlier launcher", read(out))


class FullOutputTest(unittest.TestCase):
    def test_what_cannot_be_written_to_stdout_fails(self):
        """Standard output that takes nothing (a full disk) fails the
        command with one message, whatever it was asked to print."""
        scratch = harness.scratch("cli_full")
        tree = harness.write_tree(os.path.join(scratch, "t"), {"test_app.dll": read(harness.CONFIG["test_app"])})
        exe = os.path.join(scratch, "x.exe")
        self.assertEqual(0, onefile("pack", tree, "--module", "test_app.dll", "-o", exe, "-q").returncode)
        rows = [["--help"], ["--version"], ["help", "pack"], ["info", "--help"], ["info", exe], ["verify", exe],
                ["list", exe], ["sbom", exe], ["sbom", tree, "--module", "test_app.dll"],
                ["pack", tree, "--module", "test_app.dll", "-o", os.path.join(scratch, "y.exe"), "--dry-run", "-q"]]
        for args in rows:
            with self.subTest(" ".join(args[:2])):
                with open("/dev/full", "wb") as full:
                    r = subprocess.run([ONEFILE] + args, stdout=full, stderr=subprocess.PIPE)
                self.assertEqual(1, r.returncode, r)
                self.assertEqual([b"onefile: cannot write standard output: No space left on device"],
                                 r.stderr.splitlines())


class CompletionTest(unittest.TestCase):
    """The completion for bash that the package installs, run as bash runs
    it: COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY read."""

    def complete(self, *words):
        script = os.path.join(harness.CONFIG["build_dir"], "packaging", "onefile.bash")
        line = "source '%s'; COMP_WORDS=(%s); COMP_CWORD=%d; _onefile; printf '%%s\\n' \"${COMPREPLY[@]}\"" % (
            script, " ".join("'%s'" % w for w in words), len(words) - 1)
        r = subprocess.run(["bash", "--norc", "-c", line], capture_output=True, text=True)
        self.assertEqual(0, r.returncode, r.stderr)
        return [w for w in r.stdout.splitlines() if w]

    def test_commands_options_and_choices(self):
        rows = [
            (["onefile", ""], COMMANDS + ["--help", "-h", "--version"]),
            (["onefile", "ver"], ["verify"]),
            (["onefile", "pack", "--sub"], ["--subsystem"]),
            (["onefile", "pack", "--ex"], ["--exclude", "--execution-level"]),
            (["onefile", "pack", "--subsystem", ""], ["windows", "console"]),
            (["onefile", "pack", "--subsystem", "=", "c"], ["console"]),
            (["onefile", "pack", "--execution-level", "a"], ["asInvoker"]),
            (["onefile", "pack", "--level", ""], []),
            (["onefile", "info", "--"], ["--help", "--json"]),
            (["onefile", "extract", "-"], ["--help", "-h", "--max-bytes"]),
            (["onefile", "help", "e"], ["extract"]),
            (["onefile", "list", "-"], ["--help", "-h"]),
        ]
        for words, expected in rows:
            with self.subTest(" ".join(words)):
                self.assertEqual(sorted(expected), sorted(self.complete(*words)))
        # Every option pack --help lists is offered.
        offered = set(self.complete("onefile", "pack", "-"))
        shown = onefile("pack", "--help").stdout.decode()
        for line in shown.split("options:\n", 1)[1].splitlines():
            if line.startswith("  -"):
                for name in line[2:].split("  ")[0].split(", "):
                    self.assertIn(name.split(" ")[0], offered)


if __name__ == "__main__":
    unittest.main()
