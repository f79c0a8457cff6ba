"""onefile info (and verify after its checks) read back for every form a
launcher can have (a DLL, a program, a command; per run or from the cache),
against what the tests' own reader finds in the file; and the defaults pack
takes from a program: 7-Zip from the npm registry, packed with no options,
is a console launcher that asks for asInvoker, as the program does, and
prints what the program prints; a windows program whose manifest asks for
highestAvailable gives a windows launcher that asks for the same."""

import json
import os
import re
import shutil
import struct
import subprocess
import unittest

import harness
import payloads
from launcher_image import Image, RT_MANIFEST, RT_RCDATA, read_settings, version_strings

ONEFILE = harness.CONFIG["onefile"]
LANGUAGE = 0x409
KEYS = ["form", "module", "command", "template", "unpack", "subsystem", "execution_level", "icon", "company",
        "product", "version", "file_version", "keep_children", "sbom", "progress",
        "progress_delay_ms", "progress_timeout_s", "splash", "payload", "frames", "payload_bytes", "window_log",
        "window_bytes", "checksum", "files", "bytes"]


def onefile(*args):
    return subprocess.run([ONEFILE] + [str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def icon_file(path):
    """A 16x16 32-bit icon."""
    image = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, 0, 0, 0, 0, 0) + b"\x80" * 1024 + b"\0" * 64
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(image), 22) + image)
    return path


def read_back(exe):
    """What the tests' own reader finds: the payload's frames and bytes, the
    settings' texts, the subsystem and the manifest's level."""
    image = Image(read(exe))
    resources = image.resources()
    payload = resources[(RT_RCDATA, 27, LANGUAGE)]
    records, _ = payloads.frames_of(payload)
    progress = []
    (template, company, product, version), flags, words = read_settings(resources[(RT_RCDATA, 28, LANGUAGE)],
                                                                        progress)
    level = re.search(r'requestedExecutionLevel level="(\w+)"', resources[(RT_MANIFEST, 1, LANGUAGE)].decode())
    numbers, _ = version_strings(resources[(16, 1, LANGUAGE)])
    return {"template": template, "company": company, "product": product, "version": version,
            "file_version": ".".join(str(n) for n in numbers), "payload_bytes": len(payload),
            "frames": len(records), "subsystem": {2: "windows", 3: "console"}[image.subsystem],
            "execution_level": level.group(1), "keep_children": bool(flags & 2), "unpack": "cache" if flags & 4
            else "per-run", "icon": (14, 1, LANGUAGE) in resources, "command": words,
            "sbom": (RT_RCDATA, 30, LANGUAGE) in resources, "progress": bool(flags & 8),
            "progress_delay_ms": progress[0] if flags & 8 else None,
            "progress_timeout_s": progress[1] if flags & 8 else None,
            "splash": "none" if (RT_RCDATA, 31, LANGUAGE) not in resources else "image"}


class InfoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("onefile_info")
        dll_tree = {"test_app.dll": read(harness.CONFIG["test_app"]), "data/a.txt": b"a\n"}
        program_tree = {"bin/test_program.exe": read(harness.CONFIG["test_program"]),
                        "bin/program_helper.dll": read(harness.CONFIG["program_helper"]), "notes.txt": b"n\n"}
        icon = icon_file(os.path.join(cls.scratch, "app.ico"))
        # Each form: the tree, pack's options, and what info must say of
        # the settings besides what the file itself is read for.
        cls.rows = [
            ("dll", dll_tree, ["--module", "test_app.dll", "--company", "Co \u00e9", "--product", "Prod",
                               "--version", "2.1", "--icon", icon],
             {"form": "dll", "module": "test_app.dll", "subsystem": "windows",
              "execution_level": "requireAdministrator", "icon": True}),
            ("program", program_tree, ["--module", "BIN/test_program.EXE", "--keep-children"],
             {"form": "program", "module": "bin\\test_program.exe", "subsystem": "console",
              "execution_level": "asInvoker", "keep_children": True}),
            ("command", program_tree, ["--command", '"{APP}\\bin\\test_program.exe" --print-args "two words"',
                                       "--subsystem", "windows", "--template", "{TEMP}\\c_{PID}_{TIME}"],
             {"form": "command", "module": "bin\\test_program.exe", "subsystem": "windows",
              "execution_level": "asInvoker",
              "command": ["{APP}\\bin\\test_program.exe", "--print-args", "two words"]}),
            ("cache", dll_tree, ["--module", "test_app.dll", "--cache", "--product", "Cached",
                                 "--execution-level", "highestAvailable"],
             {"form": "dll", "module": "test_app.dll", "unpack": "cache", "execution_level": "highestAvailable",
              "template": "{CACHE_DIR}\\onefile-cache\\{PRODUCT}"}),
            ("progress", dll_tree, ["--module", "test_app.dll", "--progress", "--progress-delay", "250",
                                    "--progress-timeout", "3"],
             {"form": "dll", "module": "test_app.dll", "progress": True, "progress_delay_ms": 250,
              "progress_timeout_s": 3}),
        ]
        cls.exes = {}
        for label, tree, options, _ in cls.rows:
            top = harness.write_tree(os.path.join(cls.scratch, label), tree)
            exe = os.path.join(cls.scratch, label + ".exe")
            r = onefile("pack", top, "-o", exe, "-q", *options)
            assert r.returncode == 0, r
            cls.exes[label] = (exe, top)

    def test_info_json_reads_back_each_form(self):
        for label, tree, _, said in self.rows:
            exe, top = self.exes[label]
            with self.subTest(label):
                r = onefile("info", exe, "--json")
                self.assertEqual((0, b""), (r.returncode, r.stderr), r)
                shown = json.loads(r.stdout)
                self.assertEqual([k for k in KEYS if k != "command" or said["form"] == "command"], list(shown))
                found = read_back(exe)
                expected = dict(found, **said)
                if said["form"] != "command":
                    self.assertEqual([], found.pop("command"))
                    expected.pop("command")
                expected.update(payload="framed", checksum=True, files=len(tree),
                                bytes=sum(len(v) for v in tree.values()))
                window_bytes = shown.pop("window_bytes")
                self.assertEqual((window_bytes - 1).bit_length(), shown.pop("window_log"))
                self.assertTrue(0 < window_bytes <= 2 << 20, window_bytes)
                self.assertEqual(expected, shown)
                self.assertEqual(found["template"], shown["template"])

    def test_text_and_verify_say_the_same(self):
        for label, _, _, _ in self.rows:
            exe, _ = self.exes[label]
            with self.subTest(label):
                info = onefile("info", exe)
                as_json = json.loads(onefile("info", exe, "--json").stdout)
                lines = info.stdout.decode().splitlines()
                self.assertEqual(list(as_json), [line.split(": ", 1)[0] for line in lines])
                for line in lines:
                    key, value = line.split(": ", 1)
                    expected = as_json[key]
                    if isinstance(expected, bool):
                        expected = "yes" if expected else "no"
                    elif expected is None:  # a number that does not apply
                        expected = "none"
                    elif isinstance(expected, list):  # the program quoted, as the launcher joins it
                        expected = " ".join('"%s"' % w if i == 0 or " " in w else w for i, w in enumerate(expected))
                    self.assertEqual(str(expected), value, key)
                verified = onefile("verify", exe)
                self.assertEqual((0, info.stdout), (verified.returncode, verified.stdout), verified)
                self.assertRegex(verified.stderr.decode(), r"^onefile: .*%s\.exe: ok, \d+ files, \d+ bytes, content "
                                                           r"checksums verified%s, bill of materials verified\n$" %
                                 (label, ", cache file list verified" if label == "cache" else ""))
                self.assertEqual(as_json, json.loads(onefile("verify", "--json", exe).stdout))

    def test_windows_build_reads_the_same(self):
        exe, _ = self.exes["command"]
        r = subprocess.run([harness.CONFIG["wine_run"], harness.CONFIG["onefile_windows"], "info", "--json",
                            harness.to_windows(exe)], env=harness.wine_env(), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.assertEqual(0, r.returncode, r)
        self.assertEqual(json.loads(onefile("info", exe, "--json").stdout), json.loads(r.stdout))

    def test_a_launcher_linked_without_version_information(self):
        # Linked by the tests from the library: the kit's manifest, no
        # version information and no icon; it runs all the same, and info
        # says what the system makes of it.
        exe = harness.link_launcher(os.path.join(self.scratch, "linked"),
                                    payloads.payload(payloads.entries([("a.dll", b"x")])), link=True)
        shown = json.loads(onefile("info", "--json", exe).stdout)
        self.assertEqual(("", False, "requireAdministrator", "Test Company", "single-frame"),
                         (shown["file_version"], shown["icon"], shown["execution_level"], shown["company"],
                          shown["payload"]))

    def test_info_refuses_what_is_no_launcher(self):
        bare = os.path.join(self.scratch, "bare.payload")
        with open(bare, "wb") as f:
            f.write(payloads.payload(payloads.entries([("a.dll", b"x")])))
        r = onefile("info", bare)
        self.assertEqual((1, b""), (r.returncode, r.stdout), r)
        self.assertIn(b"is not a launcher (info reads launchers", r.stderr)


class ProgramDefaultsTest(unittest.TestCase):
    def test_seven_zip_packed_with_no_options_is_a_console_launcher_as_invoker(self):
        scratch = harness.scratch("onefile_7zip")
        tree = os.path.join(scratch, "7zip")
        os.makedirs(tree)
        shutil.copy(harness.CONFIG["sevenzip_exe"], tree)
        exe = os.path.join(scratch, "7za_packed.exe")
        r = onefile("pack", tree, "--module", "7za.exe", "-o", exe)
        self.assertEqual((0, b""), (r.returncode, r.stdout), r)
        self.assertIn(b"onefile: program launcher of 7za.exe: subsystem console (the program's own), execution "
                      b"level asInvoker (the program's manifest), ", r.stderr)
        found = read_back(exe)
        self.assertEqual(("console", "asInvoker"), (found["subsystem"], found["execution_level"]))
        self.assertEqual(Image(read(harness.CONFIG["sevenzip_exe"])).subsystem, Image(read(exe)).subsystem)
        packed, plain = harness.parallel(lambda e: harness.run(e, ["i"]), [exe, harness.CONFIG["sevenzip_exe"]])
        self.assertEqual(0, plain.code, plain)
        self.assertIn(b"7-Zip", plain.stdout)
        self.assertEqual((plain.code, plain.stdout, plain.stderr), (packed.code, packed.stdout, packed.stderr))
        self.assertEqual([], packed.target_dirs())

    def test_a_program_s_manifest_and_subsystem_are_the_defaults(self):
        scratch = harness.scratch("onefile_manifest_program")
        tree = harness.write_tree(os.path.join(scratch, "t"), {"app.exe": read(harness.CONFIG["manifest_program"])})
        rows = [("no options", [], ("windows", "highestAvailable"),
                 "subsystem windows (the program's own), execution level highestAvailable (the program's manifest)"),
                ("given", ["--subsystem=console", "--execution-level", "asInvoker"], ("console", "asInvoker"),
                 "subsystem console (given), execution level asInvoker (given)")]
        for label, options, settings, said in rows:
            with self.subTest(label):
                exe = os.path.join(scratch, label.replace(" ", "_") + ".exe")
                r = onefile("pack", tree, "--module", "app.exe", "-o", exe, *options)
                self.assertEqual(0, r.returncode, r)
                self.assertIn(said.encode(), r.stderr)
                found = read_back(exe)
                self.assertEqual(settings, (found["subsystem"], found["execution_level"]))
                result = harness.run(exe)
                self.assertEqual(7, result.code, result)
                self.assertEqual([], result.target_dirs())
        # A ready payload is not read: its program gets the DLL form's defaults.
        payload = os.path.join(scratch, "ready.payload")
        with open(payload, "wb") as f:
            f.write(payloads.payload(payloads.entries([("app.exe", read(harness.CONFIG["manifest_program"]))])))
        exe = os.path.join(scratch, "ready.exe")
        r = onefile("pack", "--payload-file", payload, "--module", "app.exe", "-o", exe)
        self.assertEqual(0, r.returncode, r)
        self.assertIn(b"subsystem windows (the default; a ready payload's program is not read)", r.stderr)
        shown = json.loads(onefile("info", exe, "--json").stdout)
        self.assertEqual(("program", "requireAdministrator", "single-frame", 1, 1),
                         (shown["form"], shown["execution_level"], shown["payload"], shown["frames"], shown["files"]))


if __name__ == "__main__":
    unittest.main()
