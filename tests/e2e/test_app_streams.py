"""The application's standard streams: a packed application finds stdout
and stderr buffered exactly as the same code run as an ordinary console
program (tests/tools/module_host.cpp) finds them, with stdout on a pipe, on
a file and closed. The application writes one line through each stream and
one straight to its handle: which arrives first shows the buffering."""

import os
import re
import shutil
import subprocess
import unittest

import harness
import payloads


class ApplicationStreamsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = harness.scratch("app_streams")
        cls.exe = harness.link_launcher(cls.directory, payloads.payload(harness.app_payload()))
        cls.host = [harness.CONFIG["module_host"], harness.to_windows(harness.CONFIG["test_app"])]

    def run_with(self, program, stdout):
        """(exit code, stdout bytes, stderr bytes) of program --stream-check
        with stdout "pipe", "file" or "closed"."""
        command = [harness.CONFIG["wine_run"]] + program + ["--stream-check"]
        env = harness.wine_env({"QUARLE_ONEFILE_START": harness.new_start()})
        out_file = os.path.join(self.directory, "stdout-%d.txt" % os.getpid())
        if stdout == "closed":
            command = ["sh", "-c", 'exec "$@" >&-', "sh"] + command
        with open(out_file, "wb") as f:
            p = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               stdout={"pipe": subprocess.PIPE, "file": f}.get(stdout), timeout=60)
        if stdout == "file":
            with open(out_file, "rb") as f:
                return p.returncode, f.read(), p.stderr
        return p.returncode, p.stdout, p.stderr

    def test_buffering_is_that_of_a_console_program(self):
        for stdout in ("pipe", "file", "closed"):
            with self.subTest(stdout=stdout):
                packed = self.run_with([self.exe], stdout)
                plain = self.run_with(self.host, stdout)
                self.assertEqual(packed, plain)
                if stdout != "closed":
                    # Fully buffered: the line through the stream comes
                    # after the one written straight to the handle.
                    self.assertEqual(packed[1], b"direct_stdout\nthrough_stdout\r\n")
                else:
                    # The write error shows at the flush, not at the write.
                    self.assertIn(b"stdout_error=0 stdout_flush=-1 stdout_error=1", packed[2])

    def writes_of(self, program, label):
        """{marker: number of write calls that carried it} for a run of
        program --chatty=3000 with both streams on pipes, counted by strace
        over every process of the run."""
        trace = os.path.join(self.directory, "%s-%d.trace" % (label, os.getpid()))
        env = harness.wine_env({"QUARLE_ONEFILE_START": harness.new_start()})
        try:
            p = subprocess.run(["strace", "-f", "-qq", "-s", "64", "-e", "trace=write", "-o", trace,
                                harness.CONFIG["wine_run"]] + program + ["--chatty=3000"],
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=120)
            self.assertEqual(p.stdout.count(b"chatty_out"), 3000, p.stderr[-500:])
            self.assertEqual(p.stderr.count(b"chatty_err"), 3000)
            counts = {}
            # Each write's first 64 bytes (-s 64) hold at least one whole
            # line, and with it the stream's marker.
            with open(trace, encoding="utf-8", errors="replace") as f:
                for line in f:
                    found = re.search(r'write\(\d+, ".*?(chatty_out|chatty_err)', line)
                    if found:
                        counts[found.group(1)] = counts.get(found.group(1), 0) + 1
            return counts
        finally:
            if os.path.exists(trace):
                os.remove(trace)

    @unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
    def test_chatty_output_takes_as_many_writes_as_the_plain_program(self):
        """3,000 short lines on each stream: the packed application makes
        as many write calls as the same code run as a console program, a few
        dozen, not one a line."""
        packed = self.writes_of([self.exe], "packed")
        plain = self.writes_of(self.host, "plain")
        self.assertEqual(packed, plain)
        self.assertLess(plain.get("chatty_out", 0), 300, plain)
        self.assertLess(plain.get("chatty_err", 0), 300, plain)
        self.assertGreater(plain.get("chatty_out", 0), 0, plain)


if __name__ == "__main__":
    unittest.main()
