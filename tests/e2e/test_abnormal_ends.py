"""Silent ends that can be traced: each abnormal end names its reason and
source place on the debugger channel, and nothing of it reaches the
standard streams that the user sees."""

import glob
import os
import shutil
import subprocess
import unittest

import debug_channel
import harness
from harness import text_mode, parallel
import payloads
from live_run import deep_name

TEMPLATE_MESSAGE = "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME}'.\n"
LONG_TEMPLATE = "{TEMP}\\onefile_x_{TIME}\\" + "\\".join(("d%02d" % i).ljust(200, "q") for i in range(14))


def run_wine(exe, winedebug, start):
    """Runs exe with Wine directly (the build's wine-run.sh turns every
    channel off); WINEDEBUG None leaves Wine's default, as a user has it."""
    env = harness.wine_env({"QUARLE_ONEFILE_START": start, "WINEDEBUG": winedebug})
    p = subprocess.run(["wine", exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, timeout=60)
    return p.returncode, p.stdout, p.stderr


def source_line(place, line):
    with open(os.path.join(harness.CONFIG["source_dir"], place), encoding="utf-8") as f:
        return f.read().splitlines()[line - 1]


class AbnormalEndTest(unittest.TestCase):
    def test_reason_and_place_on_the_debugger_channel_only(self):
        directory = harness.scratch("abnormal_ends")
        first = [("first.txt", b"1")]
        # (label, entries, template, inherited start time or None, file of
        # the abnormal end, its reason, the program's stderr)
        rows = [
            ("name of 1024 units", first + [(deep_name(1024, "n.bin"), b"N")], None, None,
             "payload/extract.cpp", "entry name past its buffer", ""),
            ("target directory past its buffer", first, LONG_TEMPLATE, None,
             "launcher/bounded_text.cpp", "copied text past its buffer", ""),
            ("inherited start time not a number", first, None, "12x",
             "launcher/report.cpp", "path template cannot be expanded", TEMPLATE_MESSAGE),
        ]
        exes = [harness.link_launcher(directory, payloads.payload(payloads.entries(files)), name="a%d" % i,
                                      template=template)
                for i, (_, files, template, _, _, _, _) in enumerate(rows)]
        jobs = []
        for exe, row in zip(exes, rows):
            start = row[3] or harness.new_start()
            jobs += [(exe, debug_channel.WINEDEBUG, start), (exe, None, row[3] or harness.new_start())]
        results = parallel(lambda job: run_wine(*job), jobs)
        for i, (label, _, _, _, place, reason, stderr) in enumerate(rows):
            with self.subTest(label):
                code, out, err = results[2 * i]
                own_err, texts = debug_channel.split(err)
                self.assertEqual((code, out, own_err), (harness.ABORT_STATUS, b"", text_mode(stderr)), (out, err))
                ends = debug_channel.abnormal_ends(texts)
                self.assertEqual(len(ends), 1, texts)
                got_place, got_line, got_reason = ends[0]
                self.assertEqual((got_place, got_reason), (place, reason))
                # The line named is the call that ended the run.
                self.assertIn('abnormal_end("%s")' % reason, source_line(got_place, got_line))

                # With Wine's default channels, as a user runs it, the
                # streams carry no trace of it.
                code, out, err = results[2 * i + 1]
                self.assertEqual((code, out), (harness.ABORT_STATUS, b""))
                self.assertNotIn(b"abnormal end", err)
                self.assertEqual(err.count(b"Error, "), stderr.count("Error, "))
        # Abnormal ends leave their files; only this test's runs are removed.
        for _, _, start in jobs:
            for d in glob.glob(os.path.join(harness.TEMP, "onefile_*_%s" % start)):
                shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
