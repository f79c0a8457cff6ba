"""The command line a packed program reads: the launcher's own tail after its
program token, unchanged, behind the unpacked program's quoted path, so the
program reads the arguments it would read started plain; and the child's
line measured before anything is unpacked, refused past the system's limit
with a message, exit code 2 and nothing written."""

import os
import unittest

import harness
import payloads
from harness import parallel
from test_program_module import program_entries, values

LIMIT = 32767  # CreateProcessW's, its terminating zero included
TOO_LONG = (b"Error, the command line for the application would be longer than the system's limit "
            b"of 32767 characters.\r\n")


def arguments(result):
    """What the program printed as argv[1:]."""
    count = values(result, "argc")
    if not count:
        return None
    return [values(result, "arg[%d]" % i)[0] for i in range(1, int(count[0]))]


class ProgramLineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("program_line")
        cls.exe = harness.link_launcher(cls.scratch, program_entries(), name="l", program_module=True)
        cls.plain = harness.CONFIG["test_program"]

    def run_line(self, exe, line, **kwargs):
        return harness.run(exe, [], via_runner=True, env={"RUN_CHILD_COMMAND_LINE": line}, **kwargs)

    def test_program_reads_the_tail_as_started_plain(self):
        # Each tail after each program token: the program started plain with
        # that line and the launcher started with it give the program the
        # same arguments.
        tails = [
            '"name""with quote --flag"',
            'a"b c"d "e f',
            '"x\\"y" \\\\"z" back\\\\ slash\\',
            '"" "" x',
            '"in ""quotes"" here" """three"""',
            'tab\there  two  spaces   ',
            '\u00fcn\u00efc\u00f6d\u00e9 "\u20ac x"',
        ]
        tokens = ['"l.exe"', 'l.exe', '"l.exe"x', 'l.exe"a b"c', '"C:\\a b\\l.exe"']
        rows = [(token, tail) for token in tokens for tail in tails[:2]] + [('"l.exe"', tail) for tail in tails[2:]]

        def both(row):
            token, tail = row
            line = token + " --print-args " + tail
            return self.run_line(self.plain, line), self.run_line(self.exe, line)

        for (token, tail), (plain, packed) in zip(rows, parallel(both, rows)):
            with self.subTest(token=token, tail=tail):
                self.assertEqual(plain.code, 0, plain)
                self.assertEqual(packed.code, 0, packed)
                self.assertIsNotNone(arguments(plain), plain)
                self.assertEqual(arguments(packed), arguments(plain))
                self.assertEqual(packed.target_dirs(), [])

    def test_line_past_the_limit_is_refused_before_unpacking(self):
        # A template longer than the launcher's own path makes the program's
        # line the longer one, so the launcher's own still starts.
        exe = harness.link_launcher(self.scratch, program_entries(), name="limit", program_module=True,
                                    template="{TEMP}\\onefile_a_folder_name_long_enough_for_the_limit_{TIME}")
        start = harness.new_start()
        probe = self.run_line(exe, "l.exe --print-args", start=start)
        self.assertEqual(probe.code, 0, probe)
        program = values(probe, "arg[0]")[0]
        head = len('"%s" --print-args ' % program)
        # The child's line of LIMIT - 2, LIMIT - 1 (the longest it can be)
        # and LIMIT units, the zero not counted.
        for length in (LIMIT - 2, LIMIT - 1, LIMIT):
            with self.subTest(length=length):
                tail = "x" * (length - head)
                result = self.run_line(exe, "l.exe --print-args " + tail, start=start)
                if length < LIMIT:
                    self.assertEqual(result.code, 0, result)
                    self.assertTrue(arguments(result) == ["--print-args", tail], result)
                else:
                    self.assertEqual(result.code, 2, result)
                    self.assertEqual(result.stdout, TOO_LONG)
                self.assertEqual(result.target_dirs(), [])

    def test_dll_form_line_that_grows_past_the_limit_is_refused(self):
        # The DLL form splits and quotes again: '"""' is one quote, which
        # comes back as four units, so a line that fits grows past the limit.
        exe = harness.link_launcher(self.scratch, payloads.payload(harness.app_payload()), name="dll")
        result = self.run_line(exe, "d.exe " + " ".join(['"""'] * 7000))
        self.assertEqual(result.code, 2, result)
        self.assertEqual(result.stdout, TOO_LONG)
        self.assertEqual(result.target_dirs(), [])


if __name__ == "__main__":
    unittest.main()
