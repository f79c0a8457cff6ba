"""Silent ends that can be traced: each abnormal end names its reason and
source place on the debugger channel, and nothing of it reaches the
standard streams that the user sees.

Each row runs three times: under a debugger of the tests' own
(tests/tools/debug_listener.cpp, which reads the channel as any debugger
does on Windows), with Wine's debug-string channel on (what the fuzzer and
the README's recipe rely on), and with Wine's default channels, as a user
runs it."""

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
LISTENER = os.path.join(os.path.dirname(harness.CONFIG["run_child"]), "debug_listener.exe")


def run(job):
    """(exit code, stdout, stderr, debug texts) of one run of exe: under the
    listener, or with Wine and the given WINEDEBUG (None: Wine's default)."""
    exe, how, start, scratch = job
    env = {"QUARLE_ONEFILE_START": start}
    if how == "listener":
        result_file = os.path.join(scratch, "debug-%s.txt" % start)
        command = [harness.CONFIG["wine_run"], LISTENER, harness.to_windows(result_file), harness.to_windows(exe)]
    else:
        # Wine directly: the build's wine-run.sh turns every channel off.
        env["WINEDEBUG"] = how
        command = ["wine", exe]
    p = subprocess.run(command, env=harness.wine_env(env), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, timeout=60)
    if how != "listener":
        return (p.returncode, p.stdout, p.stderr, None)
    texts, code = [], None
    with open(result_file, encoding="utf-8") as f:
        for line in f.read().splitlines():
            kind, _, value = line.partition("\t")
            if kind == "debug":
                texts.append(value)
            elif kind == "exit":
                code = int(value)
    return (code, p.stdout, p.stderr, texts)


def source_line(place, line):
    with open(os.path.join(harness.CONFIG["source_dir"], place), encoding="utf-8") as f:
        return f.read().splitlines()[line - 1]


class AbnormalEndTest(unittest.TestCase):
    def test_reason_and_place_on_the_debugger_channel_only(self):
        directory = harness.scratch("abnormal_ends")
        first = [("first.txt", b"1")]
        # (label, entries, template, inherited start time or None, file of
        # the abnormal end, its reason, the call on the line named, the
        # program's stderr)
        rows = [
            ("name of 1024 units", first + [(deep_name(1024, "n.bin"), b"N")], None, None,
             "payload/extract.cpp", "entry name past its buffer", 'abnormal_end("entry name past its buffer")', ""),
            # A bounded text operation names its caller: here the copy of the
            # first file's path, whose buffer is shorter than the directory.
            ("target directory past the first path's buffer", first, LONG_TEMPLATE, None,
             "payload/first_entry.cpp", "copied text past its buffer", "copy_wide_bounded(first_file_path", ""),
            ("inherited start time not a number", first, None, "12x",
             "launcher/report.cpp", "path template cannot be expanded",
             'abnormal_end("path template cannot be expanded")', TEMPLATE_MESSAGE),
        ]
        hows = ["listener", debug_channel.WINEDEBUG, None]
        jobs = []
        for i, (_, files, template, start, _, _, _, _) in enumerate(rows):
            exe = harness.link_launcher(directory, payloads.payload(payloads.entries(files)), name="a%d" % i,
                                        template=template)
            jobs += [(exe, how, start or harness.new_start(), directory) for how in hows]
        results = parallel(run, jobs)
        for i, (label, _, _, _, place, reason, call, stderr) in enumerate(rows):
            listened, wine_channel, wine_default = results[3 * i:3 * i + 3]
            with self.subTest(label):
                code, out, err, texts = listened
                self.assertEqual((code, out, err), (harness.ABORT_STATUS, b"", text_mode(stderr)))
                ends = debug_channel.abnormal_ends(texts)
                self.assertEqual(len(ends), 1, texts)
                got_place, got_line, got_reason = ends[0]
                self.assertEqual((got_place, got_reason), (place, reason))
                # The line named is the call that ended the run.
                self.assertIn(call, source_line(got_place, got_line))

                # Wine's channel shows the same line, apart from the
                # program's own error output.
                code, out, err, _ = wine_channel
                own_err, texts = debug_channel.split(err)
                self.assertEqual((code, out, own_err), (harness.ABORT_STATUS, b"", text_mode(stderr)), err)
                self.assertEqual(debug_channel.abnormal_ends(texts), ends)

                # With Wine's default channels the streams carry no trace.
                code, out, err, _ = wine_default
                self.assertEqual((code, out), (harness.ABORT_STATUS, b""))
                self.assertNotIn(b"abnormal end", err)
                self.assertEqual(err.count(b"Error, "), stderr.count("Error, "))
        # Abnormal ends leave their files; only this test's runs are removed.
        for _, _, start, _ in jobs:
            for d in glob.glob(os.path.join(harness.TEMP, "onefile_*_%s" % start)):
                shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
