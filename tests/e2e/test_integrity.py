"""A payload whose frame carries a content checksum is checked whole before
the application starts: the parent decodes the frame to its end after the
end marker, so one changed byte anywhere in it (the checksum included) or a
frame cut short gives the decode message and exit code 2, and run_code is
never entered."""

import random
import shutil
import unittest

import harness
from harness import text_mode, parallel
import payloads

DECODE = "Error, couldn't decode attached data."


def content_after_end_marker():
    """The test application's entries, then 400 KB that the entry walk never
    asks for: several blocks of the frame lie behind the end marker."""
    return harness.app_payload() + random.Random(16).randbytes(400000)


class IntegrityTest(unittest.TestCase):
    def test_damaged_frame_with_checksum_never_starts_the_application(self):
        directory = harness.scratch("integrity")
        rows = []
        for label, raw in (("end marker last", harness.app_payload()),
                           ("content after the end marker", content_after_end_marker())):
            frame = payloads.compress(raw, checksum=True)
            checksum_at = len(frame) - 4
            rows += [
                (label + ", intact", frame, 0),
                (label + ", one checksum byte changed", frame[:checksum_at] + bytes([frame[checksum_at] ^ 1]) +
                 frame[checksum_at + 1:], 2),
                (label + ", last checksum byte changed", frame[:-1] + bytes([frame[-1] ^ 0x80]), 2),
                (label + ", cut before the checksum", frame[:checksum_at], 2),
            ]

        def launch(row):
            label, frame, _ = row
            name = "l%d" % rows.index(row)
            # Without the trailer, a cut frame ends where the resource ends.
            exe = harness.link_launcher(directory, payloads.payload(frame=frame, trailer=False), name=name)
            return harness.run(exe, ["--exit=7"])

        for (label, _, code), result in zip(rows, parallel(launch, rows)):
            with self.subTest(label):
                if code == 0:
                    self.assertEqual(result.code, 7, result)
                    self.assertEqual(result.target_dirs(), [], result)
                else:
                    self.assertEqual(result.code, 2, result)
                    self.assertEqual(result.stdout, text_mode(DECODE + "\n"), result)
                    self.assertEqual(result.stderr, b"", result)
                for left in result.target_dirs():
                    shutil.rmtree(left)


if __name__ == "__main__":
    unittest.main()
