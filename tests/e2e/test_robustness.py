"""Robustness: a short fixed-seed payload fuzz campaign (with the regression
fixtures) and one small concurrency soak round, both run through the tools
in fuzz/ as they are run by hand. Damaged payloads must never crash or hang
the launcher or make it write outside its target directory; concurrent
launches must never share a target directory or leave one behind."""

import json
import os
import subprocess
import sys
import unittest

import harness

FUZZ = os.path.join(harness.CONFIG["source_dir"], "fuzz")


def run_tool(script, args, summary):
    p = subprocess.run([sys.executable, os.path.join(FUZZ, script)] + args + ["--summary-json", summary],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1800)
    output = p.stdout.decode("utf-8", "replace")
    if not os.path.exists(summary):
        raise AssertionError("%s gave no summary (exit %d):\n%s" % (script, p.returncode, output[-4000:]))
    with open(summary) as f:
        return p.returncode, json.load(f), output


class RobustnessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = harness.scratch("test_robustness")

    def test_short_fuzz_campaign(self):
        # A generous time bound: a hang is a run that never ends, and other
        # tests share the machine.
        code, summary, output = run_tool("fuzz_payloads.py", [
            "--cases", "300", "--seed", "7", "--timeout-ms", "30000",
            "--work", os.path.join(self.dir, "fuzz")], os.path.join(self.dir, "fuzz.json"))
        self.assertEqual((summary["crashes"], summary["hangs"], summary["strays"]), (0, 0, 0), output[-6000:])
        self.assertEqual(summary["failure_count"], 0, output[-6000:])
        self.assertEqual(code, 0, output[-6000:])
        self.assertGreaterEqual(summary["cases"], 300)
        # Both sides of the campaign were reached: payloads unpacked and
        # payloads refused, some checked against a known outcome.
        self.assertGreater(summary["outcomes"].get("ok", 0), 0, output)
        self.assertGreater(summary["outcomes"].get("decode", 0), 0, output)
        self.assertGreater(summary["expectations"].get("tree", 0), 0, output)

    def test_small_soak_round(self):
        code, summary, output = run_tool("soak.py", ["--launches", "20", "--rounds", "1"],
                                         os.path.join(self.dir, "soak.json"))
        self.assertEqual((summary["collisions"], summary["left_in_temp"]), (0, 0), output)
        self.assertEqual(summary["failure_count"], 0, output)
        self.assertEqual(summary["distinct_target_dirs"], 20, output)
        self.assertEqual(code, 0, output)

    def test_detectors_fire(self):
        # The campaign's zero counts mean something only if a write beside the
        # target directory and a run past the time bound are caught.
        p = subprocess.run([sys.executable, os.path.join(FUZZ, "fuzz_payloads.py"), "--self-check",
                            "--work", os.path.join(self.dir, "self-check")],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        self.assertEqual(p.returncode, 0, p.stdout.decode("utf-8", "replace"))


if __name__ == "__main__":
    unittest.main()
