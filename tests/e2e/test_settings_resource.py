"""The launcher reads its template and texts from its own settings resource
(RT_RCDATA 28) before anything else; without a valid one it stops with its
message, exit code 2, and unpacks nothing."""

import os
import struct
import unittest

import harness
import payloads
from launcher_image import settings_bytes

MESSAGE = b"Error, couldn't read launcher settings.\r\n"
GOOD = settings_bytes("{TEMP}\\onefile_{PID}_{TIME}", "C", "P", "1")


def progress(delay_ms, timeout_s, no_bar=False, flags=None):
    """Version 3: the progress window's fields; `flags` replaces its flags."""
    data = settings_bytes("{TEMP}\\onefile_{PID}_{TIME}", "C", "P", "1", progress=(delay_ms, timeout_s, no_bar))
    return data if flags is None else data[:8] + struct.pack("<I", flags) + data[12:]


def with_text_count(count):
    """GOOD with the first text's count replaced."""
    return GOOD[:12] + struct.pack("<I", count) + GOOD[16:]


class SettingsResourceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("settings_resource")
        cls.payload = payloads.payload(harness.app_payload())

    def test_launcher_without_valid_settings_stops_before_unpacking(self):
        rows = [
            ("missing", b""),
            ("wrong magic", b"OFSX" + GOOD[4:]),
            ("unknown version", GOOD[:4] + struct.pack("<I", 4) + GOOD[8:]),
            ("version 3 without the progress fields", GOOD[:4] + struct.pack("<I", 3) + GOOD[8:]),
            ("progress flag in version 2", GOOD[:8] + struct.pack("<I", 8) + GOOD[12:]),
            ("splash without its bar but no progress window", progress(400, 10, flags=16)),
            ("progress delay past its limit", progress(60001, 10)),
            ("progress timeout 0", progress(400, 0)),
            ("progress timeout past its limit", progress(400, 3601)),
            ("unknown flag", GOOD[:8] + struct.pack("<I", 4) + GOOD[12:]),
            ("cut inside a text", GOOD[:-3]),
            ("bytes after the texts", GOOD + b"\0\0"),
            ("text without its zero unit", GOOD[:-2] + b"x\0"),
            ("count past the end", with_text_count(10 ** 6)),
            ("zero unit inside a text", GOOD[:18] + b"\0\0" + GOOD[20:]),
            ("empty template", settings_bytes("", "C", "P", "1")),
            ("command naming a file outside the payload",
             settings_bytes("{TEMP}\\onefile_{PID}_{TIME}", "C", "P", "1", True, command=["C:\\x.exe"])),
            ("command with an unknown placeholder",
             settings_bytes("{TEMP}\\onefile_{PID}_{TIME}", "C", "P", "1", True,
                            command=["{APP}\\x.exe", "{HOME}"])),
        ]
        exes = [harness.link_launcher(self.scratch, self.payload, name="s%d" % i, link=True, settings=data)
                for i, (_, data) in enumerate(rows)]
        results = harness.parallel(lambda exe: harness.run(exe), exes)
        for (label, _), result in zip(rows, results):
            with self.subTest(label):
                self.assertEqual(2, result.code, result)
                self.assertEqual(MESSAGE, result.stdout, result)
                self.assertEqual([], result.target_dirs())

    def test_launchers_of_the_first_layout_still_run(self):
        # Version 1: the four texts and no command.
        old = b"OFST" + struct.pack("<II", 1, 0) + GOOD[12:-4]
        exe = harness.link_launcher(self.scratch, self.payload, name="first_layout", link=True, settings=old)
        result = harness.run(exe, ["--print-dir"])
        self.assertEqual(0, result.code, result)
        self.assertEqual([], result.target_dirs())

    def test_texts_come_from_the_resource(self):
        template = "{TEMP}\\st_{COMPANY}_{PRODUCT}_{VERSION}_{PID}_{TIME}"
        exe = harness.link_launcher(self.scratch, self.payload, name="texts", template=template,
                                    company="Co", product="Pr", version="4.5")
        result = harness.run(exe, ["--print-dir"])
        self.assertEqual(0, result.code, result)
        self.assertIn("\\st_Co_Pr_4.5_", result.stdout.decode("utf-8", "replace"))


if __name__ == "__main__":
    unittest.main()
