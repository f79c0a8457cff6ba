"""The application's standard streams: a packed application finds stdout
and stderr buffered exactly as the same code run as an ordinary console
program (tests/tools/module_host.cpp) finds them, with stdout on a pipe, on
a file and closed. The application writes one line through each stream and
one straight to its handle: which arrives first shows the buffering."""

import os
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


if __name__ == "__main__":
    unittest.main()
