"""onefile, the packer, as a user runs it: `pack` writes a launcher that
runs under Wine, whose resource section the tests read back with a reader of
their own (launcher_image.py); `list`, `extract` and `verify` read launchers
and bare payloads; the output is reproducible, signable and refuses what a
launcher could not unpack."""

import glob
import json
import os
import random
import re
import resource as resource_module
import shutil
import signal
import stat
import struct
import subprocess
import time
import unittest

import harness
import payloads
from launcher_image import (Image, RT_GROUP_ICON, RT_ICON, RT_MANIFEST, RT_RCDATA, RT_VERSION,
                            parse_settings, version_strings)

ONEFILE = harness.CONFIG["onefile"]
LANGUAGE = 0x409


def onefile(*args, cwd=None, prefix=()):
    return subprocess.run(list(prefix) + [ONEFILE] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, cwd=cwd)


def read(path):
    with open(path, "rb") as f:
        return f.read()


# A module pack takes: an x64 DLL that exports run_code.
MODULE = read(harness.CONFIG["test_app"])


def for_machine(image, machine):
    """The image with another machine in its COFF header."""
    at = struct.unpack_from("<I", image, 60)[0] + 4
    return image[:at] + struct.pack("<H", machine) + image[at + 2:]


def app_tree(top, extra=None):
    module = read(harness.CONFIG["test_app"])
    files = {"test_app.dll": module, "data/b.bin": os.urandom(300000), "a.txt": b"first\n", "empty": b""}
    files.update(extra or {})
    return harness.write_tree(top, files)


def icon_file(path):
    """A 16x16 32-bit icon: ICONDIR, one entry, a DIB with its masks."""
    image = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, 0, 0, 0, 0, 0) + b"\x80" * (16 * 16 * 4) + \
        b"\0" * (16 * 4)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(image), 22) +
                image)
    return image


class PackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("onefile")
        cls.tree = app_tree(os.path.join(cls.scratch, "tree"))
        cls.icon_image = icon_file(os.path.join(cls.scratch, "app.ico"))
        cls.exe = os.path.join(cls.scratch, "My App.exe")
        r = onefile("pack", cls.tree, "--module", "test_app.dll", "-o", cls.exe, "--company", "Co \u00e9",
                    "--product", "Prod", "--version", "2.5.7", "--execution-level", "asInvoker",
                    "--icon", os.path.join(cls.scratch, "app.ico"), "--template", "{TEMP}\\of_{PID}_{TIME}",
                    "--quiet")
        assert r.returncode == 0, r
        with open(cls.exe, "rb") as f:
            cls.image = Image(f.read())
        cls.resources = cls.image.resources()

    def test_resource_section_holds_every_resource_and_headers_agree(self):
        image, res = self.image, self.resources
        self.assertEqual({(RT_MANIFEST, 1, LANGUAGE), (RT_VERSION, 1, LANGUAGE), (RT_RCDATA, 27, LANGUAGE),
                          (RT_RCDATA, 28, LANGUAGE), (RT_RCDATA, 30, LANGUAGE), (RT_ICON, 1, LANGUAGE),
                          (RT_GROUP_ICON, 1, LANGUAGE)},
                         set(res))
        last = image.sections[-1]
        self.assertEqual(".rsrc", last["name"])
        self.assertEqual((last["va"], last["vsize"]), image.directories[2])
        self.assertEqual(0, last["roff"] % image.file_alignment)
        self.assertEqual(len(image.data), last["roff"] + last["rsize"])
        self.assertEqual(image.size_of_image,
                         (last["va"] + last["vsize"] + image.section_alignment - 1) // image.section_alignment *
                         image.section_alignment)
        self.assertEqual(image.computed_checksum(), image.checksum)
        self.assertEqual(0, image.time_stamp)
        self.assertEqual(2, image.subsystem)
        self.assertFalse(any(s["name"].startswith(".debug") for s in image.sections))

        manifest = res[(RT_MANIFEST, 1, LANGUAGE)].decode("utf-8")
        self.assertIn('requestedExecutionLevel level="asInvoker" uiAccess="false"', manifest)
        self.assertIn("<longPathAware", manifest)
        numbers, strings = version_strings(res[(RT_VERSION, 1, LANGUAGE)])
        self.assertEqual((2, 5, 7, 0), numbers)
        self.assertEqual({"CompanyName": "Co \u00e9", "FileDescription": "Prod", "FileVersion": "2.5.7",
                          "InternalName": "My App", "OriginalFilename": "My App.exe", "ProductName": "Prod",
                          "ProductVersion": "2.5.7"}, strings)
        self.assertEqual((("{TEMP}\\of_{PID}_{TIME}", "Co \u00e9", "Prod", "2.5.7"), 0),
                         parse_settings(res[(RT_RCDATA, 28, LANGUAGE)]))
        self.assertEqual(self.icon_image, res[(RT_ICON, 1, LANGUAGE)])
        self.assertEqual(struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHIH", 16, 16, 0, 0, 1, 32,
                                                                    len(self.icon_image), 1),
                         res[(RT_GROUP_ICON, 1, LANGUAGE)])

    def test_payload_is_the_tree_with_a_checksum_and_a_fitted_window(self):
        payload = self.resources[(RT_RCDATA, 27, LANGUAGE)]
        self.assertEqual(struct.pack("<IQ", 0, len(payload) - 8), payload[-12:])
        records, frames = payloads.frames_of(payload)
        frame_file = os.path.join(self.scratch, "frame.zst")
        with open(frame_file, "wb") as f:
            f.write(frames)
        header = subprocess.run(["zstd", "-lv", frame_file], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT).stdout.decode()
        self.assertIn("Check: XXH64", header)
        # One entries frame for a 0.6 MB tree, its window no more than its
        # content (the level's own for this size), not 2^27.
        self.assertEqual([(len(frames), records[0][1], 0)], records)
        window = re.search(r"Window Size: .*\((\d+) B\)", header)
        self.assertEqual(int(window.group(1)), records[0][1], header)
        raw = subprocess.run(["zstd", "-d", "-c"], input=frames, stdout=subprocess.PIPE, check=True).stdout
        order = ["test_app.dll", "a.txt", "data\\b.bin", "empty"]
        tree = harness.file_tree(self.tree)
        self.assertEqual(payloads.entries([(n, tree[n]) for n in order]), raw)

    def test_window_and_checksum_options(self):
        """The window pack reports is the largest its frames declare, as info
        reads it back and zstd sees it: a 2 MiB piece at level 1 gets the
        level's own 2^19, or with --largest-window the whole piece, 2^21."""
        tree = harness.write_tree(os.path.join(self.scratch, "window_tree"),
                                  {"test_app.dll": read(harness.CONFIG["test_app"]),
                                   "b.bin": bytes(random.Random(1).randrange(4) for _ in range(2 << 20))})
        rows = [("level's window", [], 19, "Check: XXH64"),
                ("largest window", ["--largest-window"], 21, "Check: XXH64"),
                ("no checksum", ["--no-checksum"], 19, "Check: None")]
        for label, options, window_log, check in rows:
            with self.subTest(label):
                exe = os.path.join(self.scratch, label.replace(" ", "_").replace("'", "") + ".exe")
                r = onefile("pack", tree, "--module", "test_app.dll", "-o", exe, "--level", "1", *options)
                self.assertEqual(0, r.returncode, r)
                self.assertEqual(b"", r.stdout)
                self.assertIn(b"(window 2^%d)" % window_log, r.stderr)
                shown = json.loads(onefile("info", exe, "--json").stdout)
                self.assertEqual((window_log, check == "Check: XXH64"), (shown["window_log"], shown["checksum"]))
                with open(exe, "rb") as f:
                    payload = Image(f.read()).resources()[(RT_RCDATA, 27, LANGUAGE)]
                records, frames = payloads.frames_of(payload)
                at, largest = 0, 0
                for compressed, _, _ in records:
                    frame_file = os.path.join(self.scratch, "frame.zst")
                    with open(frame_file, "wb") as f:
                        f.write(frames[at:at + compressed])
                    at += compressed
                    header = subprocess.run(["zstd", "-lv", frame_file], stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT).stdout.decode()
                    self.assertIn(check, header)
                    largest = max(largest, int(re.search(r"Window Size: .*\((\d+) B\)", header).group(1)))
                self.assertEqual(shown["window_bytes"], largest)
                self.assertEqual(window_log, (int(largest) - 1).bit_length())
                result = harness.run(exe, ["--exit=4"])
                self.assertEqual(4, result.code, result)

    def test_launcher_runs_and_sees_its_texts(self):
        result = harness.run(self.exe, ["--print-args", "--print-dir", "--exit=7"])
        self.assertEqual(7, result.code, result)
        self.assertIn("\\of_", result.value("module_dir"))
        self.assertEqual([], result.target_dirs())

    def test_console_subsystem_is_marked_and_behaves_the_same(self):
        exe = os.path.join(self.scratch, "console.exe")
        self.assertEqual(0, onefile("pack", self.tree, "--module", "test_app.dll", "-o", exe, "--subsystem",
                                    "console", "--quiet").returncode)
        with open(exe, "rb") as f:
            self.assertEqual(3, Image(f.read()).subsystem)
        results = harness.parallel(lambda e: harness.run(e, ["--print-args", "x y", "--stderr=err", "--exit=5"]),
                                   [exe, self.exe])
        for result in results:
            self.assertEqual(5, result.code, result)
            self.assertEqual(b"err\r\n", result.stderr)
            self.assertEqual(["arg[1]=--print-args", "arg[2]=x y"], result.lines()[1:3])
            self.assertEqual([], result.target_dirs())

    def test_program_module_and_keep_children_reach_the_settings(self):
        tree = harness.write_tree(os.path.join(self.scratch, "prog"),
                                  {"bin/tool.EXE": read(harness.CONFIG["test_program"]), "x": b""})
        rows = [("dll", ["--module", "bin/tool.EXE"], 1), ("keep", ["--module", "bin/tool.EXE", "--keep-children"], 3)]
        for label, options, flags in rows:
            with self.subTest(label):
                exe = os.path.join(self.scratch, label + ".exe")
                self.assertEqual(0, onefile("pack", tree, "-o", exe, "--quiet", *options).returncode)
                with open(exe, "rb") as f:
                    _, got = parse_settings(Image(f.read()).resources()[(RT_RCDATA, 28, LANGUAGE)])
                self.assertEqual(flags, got)

    def test_same_inputs_give_the_same_bytes(self):
        """Another directory, other file times, another working directory,
        one processor instead of all, and the Windows build of onefile."""
        copy = os.path.join(self.scratch, "elsewhere", "deeper", "tree")
        shutil.copytree(self.tree, copy)
        for directory, _, names in os.walk(copy):
            for n in names:
                os.utime(os.path.join(directory, n), (1000000, 1000000))
        common = ["--module", "test_app.dll", "--company", "Co \u00e9", "--product", "Prod", "--version",
                  "2.5.7", "--execution-level", "asInvoker", "--template", "{TEMP}\\of_{PID}_{TIME}",
                  "--quiet"]
        icon = os.path.join(self.scratch, "app.ico")
        out = os.path.join(self.scratch, "again")
        os.makedirs(out, exist_ok=True)
        r = onefile("pack", copy, "-o", os.path.join(out, "My App.exe"), "--icon", icon, *common,
                    cwd="/", prefix=["taskset", "-c", "0"])
        self.assertEqual(0, r.returncode, r)
        windows = os.path.join(self.scratch, "windows", "My App.exe")
        os.makedirs(os.path.dirname(windows), exist_ok=True)
        w = subprocess.run([harness.CONFIG["wine_run"], harness.CONFIG["onefile_windows"], "pack",
                            harness.to_windows(copy), "-o", harness.to_windows(windows),
                            "--icon", harness.to_windows(icon)] + common,
                           env=harness.wine_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(0, w.returncode, w)
        for path in (os.path.join(out, "My App.exe"), windows):
            with open(path, "rb") as f:
                self.assertTrue(f.read() == self.image.data, path)

    def test_signed_launcher_verifies_and_runs(self):
        key, cert = os.path.join(self.scratch, "key.pem"), os.path.join(self.scratch, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=onefile test"], check=True, capture_output=True)
        signed = os.path.join(self.scratch, "signed.exe")
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", self.exe, "-out", signed],
                       check=True, capture_output=True)
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed], capture_output=True)
        self.assertEqual(0, verified.returncode, verified.stdout.decode() + verified.stderr.decode())
        with open(signed, "rb") as f:
            image = Image(f.read())
        self.assertNotEqual((0, 0), image.directories[4])  # the certificate table
        self.assertEqual(0, onefile("verify", signed).returncode)
        result = harness.run(signed, ["--exit=3"])
        self.assertEqual(3, result.code, result)

    def test_a_changed_payload_byte_never_starts_the_application(self):
        payload_at = self.image.offset(self.image.directories[2][0])
        data = bytearray(self.image.data)
        # A byte of the stored random file, deep inside the frame.
        payload = self.resources[(RT_RCDATA, 27, LANGUAGE)]
        at = self.image.data.index(payload) + len(payload) // 2
        self.assertGreater(at, payload_at)
        data[at] ^= 0x40
        damaged = os.path.join(self.scratch, "damaged.exe")
        with open(damaged, "wb") as f:
            f.write(data)
        result = harness.run(damaged, ["--print-args"])
        # A fatal ending leaves what it unpacked for the next start's sweep.
        for left in glob.glob(os.path.join(harness.TEMP, "of_*_%s" % result.start)):
            shutil.rmtree(left)
        self.assertEqual(2, result.code, result)
        self.assertEqual(b"Error, couldn't decode attached data.\r\n", result.stdout)
        self.assertNotEqual(0, onefile("verify", damaged).returncode)

    def test_verify_and_list_read_the_launcher(self):
        r = onefile("verify", self.exe)
        self.assertEqual(0, r.returncode, r)
        self.assertIn(b"files: 4\n", r.stdout)
        self.assertIn(b": ok, 4 files, ", r.stderr)
        self.assertIn(b"content checksums verified", r.stderr)
        listing = onefile("list", self.exe).stdout.decode().splitlines()
        self.assertEqual(["%d\ttest_app.dll" % os.path.getsize(os.path.join(self.tree, "test_app.dll")),
                          "6\ta.txt", "300000\tdata\\b.bin", "0\tempty"], listing)

    def test_verify_checks_the_settings_as_the_launcher_does(self):
        # A format version the launcher does not know: the settings are
        # refused before the PE checksum is looked at.
        data = bytearray(open(self.exe, "rb").read())
        at = data.rfind(b"OFST\x02\x00\x00\x00")
        self.assertGreater(at, 0)
        data[at + 4] = 3
        changed = os.path.join(self.scratch, "settings_version.exe")
        with open(changed, "wb") as f:
            f.write(data)
        r = onefile("verify", changed)
        self.assertEqual(1, r.returncode, r)
        self.assertIn(b"damaged settings resource", r.stderr)

    def test_list_and_extract_read_a_bare_payload(self):
        bare = os.path.join(self.scratch, "bare.payload")
        with open(bare, "wb") as f:
            f.write(self.resources[(RT_RCDATA, 27, LANGUAGE)])
        self.assertEqual(onefile("list", self.exe).stdout, onefile("list", bare).stdout)
        target = os.path.join(self.scratch, "from_bare")
        self.assertEqual(0, onefile("extract", bare, target).returncode)
        self.assertEqual(harness.file_tree(self.tree), harness.file_tree(target))

    def test_extract_round_trips_the_tree(self):
        target = os.path.join(self.scratch, "extracted")
        r = onefile("extract", self.exe, target)
        self.assertEqual(0, r.returncode, r)
        self.assertEqual(harness.file_tree(self.tree), harness.file_tree(target))
        again = onefile("extract", self.exe, target)
        self.assertEqual(1, again.returncode)
        self.assertIn(b"not empty", again.stderr)


class LargeInputTest(unittest.TestCase):
    def test_over_4_gib_of_input_on_a_terminal_shows_progress(self):
        """Sizes are 64-bit throughout, and a terminal gets the progress
        line (script(1) gives the packer one)."""
        scratch = harness.scratch("onefile_large")
        tree = harness.write_tree(os.path.join(scratch, "t"), {"app.dll": MODULE})
        with open(os.path.join(tree, "big.bin"), "wb") as f:
            f.truncate(5 << 30)
        exe = os.path.join(scratch, "big.exe")
        command = " ".join("'%s'" % a for a in [ONEFILE, "pack", tree, "--module", "app.dll", "-o", exe, "--level", "1"])
        shown = subprocess.run(["script", "-qec", command, "/dev/null"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
        os.remove(os.path.join(tree, "big.bin"))
        self.assertIn(b"packing: ", shown)
        self.assertIn(b"2 files, %d bytes in" % (5368709120 + len(MODULE)), shown)
        self.assertEqual(["%d\tapp.dll" % len(MODULE), "5368709120\tbig.bin"],
                         onefile("list", exe).stdout.decode().splitlines())


class ReadRefusalTest(unittest.TestCase):
    """list and extract on bare payloads that the launcher refuses."""

    def test_list_refuses_damaged_payloads(self):
        scratch = harness.scratch("onefile_damaged")
        one = payloads.entry("app.exe", b"hello")
        good = payloads.payload(payloads.entries([("app.exe", b"hello"), ("r.bin", os.urandom(5000))]),
                                checksum=True)
        frame = good[3:-12]

        def wrap(frame_bytes):
            body = b"ZEV" + frame_bytes + b"\0\0\0\0"
            return body + struct.pack("<Q", len(body))
        flipped = bytearray(good)
        flipped[len(flipped) // 2] ^= 0x55  # inside the stored random bytes: only the checksum sees it
        # What follows the single frame's end marker, or the frame, the
        # launcher never reads (a trailer with another count, a second
        # frame, bytes): list takes those payloads as the launcher runs
        # them (test_reader_agreement).
        rows = [
            ("magic", b"ZEW" + good[3:]),
            ("short", b"ZEV" + b"\0" * 11),
            ("cut frame", wrap(frame[:-40])),
            ("no end marker", wrap(payloads.compress(one))),
            ("content cut short", wrap(payloads.compress(one[:-2]))),
            ("1024-unit name", wrap(payloads.compress(payloads.entry("n" * 1024) + b"\0\0"))),
            ("window above 2^27", payloads.payload(payloads.entries([("a", b"x")]), window_log=28)),
            ("changed byte with a checksum", bytes(flipped)),
        ]
        self.assertEqual(0, self._list(scratch, "good", good).returncode)
        for label, data in rows:
            with self.subTest(label):
                r = self._list(scratch, label, data)
                self.assertEqual(1, r.returncode, r)
                self.assertIn(b"damaged payload", r.stderr)

    def _list(self, scratch, label, data):
        path = os.path.join(scratch, label.replace(" ", "_") + ".payload")
        with open(path, "wb") as f:
            f.write(data)
        return onefile("list", path)

    def test_extract_refuses_names_a_launcher_refuses_and_writes_nothing_outside(self):
        scratch = harness.scratch("onefile_read")
        rows = [("parent", "..\\outside.txt"), ("absolute", "\\root.txt"), ("drive", "C:\\x.txt"),
                ("device", "sub\\COM1"), ("stream", "a.txt:hidden"), ("trailing dot", "a."),
                ("case twins", None)]
        for label, name in rows:
            with self.subTest(label):
                files = [("app.dll", b"m"), ("A.txt", b"1"), ("a.txt", b"2")] if name is None else \
                    [("app.dll", b"m"), (name, b"x")]
                bare = os.path.join(scratch, label + ".payload")
                with open(bare, "wb") as f:
                    f.write(payloads.payload(payloads.entries(files)))
                target = os.path.join(scratch, label, "out")
                os.makedirs(os.path.dirname(target))
                r = onefile("extract", bare, target)
                self.assertEqual(1, r.returncode, r)
                self.assertIn(b"damaged payload", r.stderr)
                # DIR as it was found: extract made it, so it is gone again.
                self.assertEqual([], os.listdir(os.path.join(scratch, label)))
                listing = onefile("list", bare)
                self.assertEqual(1, listing.returncode)


def older_launcher(scratch):
    """The bytes of a launcher an earlier pack left (no payload: quick)."""
    path = os.path.join(scratch, "older.exe")
    r = onefile("pack", "--no-payload", "-o", path, "--quiet")
    assert r.returncode == 0, r
    data = read(path)
    os.remove(path)
    return data


class PackRefusalTest(unittest.TestCase):
    """What pack refuses: one message naming the path, exit code 1, and no
    output (not even an older launcher) or temporary file left."""

    def test_refusals(self):
        scratch = harness.scratch("onefile_refuse")
        older = older_launcher(scratch)
        long_template = "{TEMP}\\" + "t" * 1012
        rows = [
            # label, extra files, pack arguments (after APP_DIR), fragment
            ("device COM0", {"sub/COM0": b""}, [], "reserved device name"),
            ("device LPT0", {"sub/lpt0.txt": b""}, [], "reserved device name"),
            ("device CLOCK$", {"clock$": b""}, [], "reserved device name"),
            ("device NUL", {"sub/nul .log": b""}, [], "reserved device name"),
            ("device superscript", {"COM\u00b9": b""}, [], "reserved device name"),
            ("colon", {"a:b": b""}, [], "does not allow"),
            ("trailing dot", {"sub/x.": b""}, [], "ends in a dot"),
            ("trailing space", {"sub/x ": b""}, [], "ends in a dot or space"),
            ("case twins", {"sub/Readme.txt": b"1", "sub/README.txt": b"2"}, [], "but for case"),
            ("short name", {"sub/LONGFI~1.TXT": b"1", "sub/longfilename.txt": b"2"}, [], "8.3"),
            ("long module path", {}, ["--template", long_template], "at most 1023"),
            ("unknown placeholder", {}, ["--template", "{TEMP}\\{NOPE}"], "unknown placeholder"),
            ("placeholder of an empty text", {}, ["--template", "{TEMP}\\{PRODUCT}"], "whose text is empty"),
            ("template of {TEMP} itself", {}, ["--template", "{TEMP}"], "itself or one above"),
            ("template of {HOME} itself", {}, ["--template", "{HOME}\\"], "itself or one above"),
            ("template with '..'", {}, ["--template", "{TEMP}\\onefile_{PID}_{TIME}\\.."], "dots and spaces"),
            ("template with '.'", {}, ["--template", "{TEMP}\\.\\x"], "dots and spaces"),
            ("template of a drive root", {}, ["--template", "C:\\"], "root of a drive"),
            ("template folder of a device", {}, ["--template", "{TEMP}\\CON"], "reserved device name"),
            ("template text of a line break", {}, ["--template", "{TEMP}\\{COMPANY}", "--company", "a\nb"],
             "'a\\u{A}b', which Windows cannot make"),
            ("cache folder of a product with a colon", {}, ["--cache", "--product", "My App: Pro"],
             "change --product or --template"),
            ("placeholder left open", {}, ["--template", "{TEMP}\\app_{PID"], "a '{' without its '}'"),
            ("missing module", {}, ["--module", "nothere.dll"], "no such module"),
            ("module leaves", {}, ["--module", "../x.dll"], "could leave"),
            ("directory link", {}, ["--link-dir"], "directory"),
            ("FIFO", {}, ["--special", "fifo"], "not a regular file"),
            ("device (endless /dev/zero)", {}, ["--special", "/dev/zero"], "not a regular file"),
            ("dangling link", {}, ["--special", "/nonexistent/x"], "not a regular file"),
            # procfs gives a size of 0 and then data: the file "grew".
            ("file grew while read", {}, ["--special", "/proc/version", "--follow-links"], "grew"),
            ("file link outside APP_DIR", {}, ["--special", "/etc/hostname"], "outside APP_DIR"),
            # What the launcher could not load or start as its name says.
            ("module that is text", {"readme.txt": b"plain text\n"}, ["--module", "readme.txt"],
             "is not a PE image"),
            ("module for ARM64", {"arm.dll": for_machine(MODULE, 0xAA64)}, ["--module", "arm.dll"],
             "for ARM64, not for x64"),
            ("module for x86", {"x86.dll": for_machine(MODULE, 0x14C)}, ["--module", "x86.dll"],
             "for x86, not for x64"),
            ("empty module", {"empty.dll": b""}, ["--module", "empty.dll"], "is empty"),
            ("DLL without run_code", {"plain.dll": read(harness.CONFIG["no_entry_app"])}, ["--module", "plain.dll"],
             "exports no run_code"),
            ("DLL named .exe", {"app.exe": MODULE}, ["--module", "app.exe"], "is a DLL, but a module named .exe"),
            ("program named .dll", {"prog.dll": read(harness.CONFIG["test_program"])}, ["--module", "prog.dll"],
             "is a program, not a DLL"),
            ("command's program is a DLL", {"bin/tool.exe": MODULE}, ["--command", '"{APP}\\bin\\tool.exe" x'],
             "is a DLL, but a module named .exe"),
        ]
        for i, (label, extra, options, fragment) in enumerate(rows):
            with self.subTest(label):
                tree = harness.write_tree(os.path.join(scratch, "t%d" % i), dict({"app.dll": MODULE}, **extra))
                if "--link-dir" in options:
                    os.symlink(scratch, os.path.join(tree, "linked"))
                    options = []
                elif "--special" in options:
                    special = os.path.join(tree, "special")
                    os.mkfifo(special) if options[1] == "fifo" else os.symlink(options[1], special)
                    options = options[2:]
                out_dir = os.path.join(scratch, "o%d" % i)
                os.makedirs(out_dir)
                out = os.path.join(out_dir, "x.exe")
                with open(out, "wb") as f:
                    f.write(older)
                args = ["pack", tree, "-o", out]
                if "--module" not in options and "--command" not in options:
                    args += ["--module", "app.dll"]
                r = onefile(*(args + options))
                self.assertEqual(1, r.returncode, r)
                self.assertIn(fragment.encode(), r.stderr)
                self.assertEqual(1, len(r.stderr.splitlines()), r.stderr)
                self.assertEqual([], os.listdir(out_dir))

    def test_a_failed_pack_removes_an_older_launcher_and_nothing_else(self):
        """A refused pack removes an older launcher at -o (a build system
        must not take it for the new one), but never a file that is no
        launcher, nor anything when -o itself was refused (inside APP_DIR,
        a pipe)."""
        scratch = harness.scratch("onefile_older_output")
        older = older_launcher(scratch)
        rows = [
            # label, -o (below the row's folder), what is there, options, removed, fragment
            ("older launcher", "o/old.exe", older, ["--module", "nothere.dll"], True, "no such module"),
            ("a file of the user's", "o/important.exe", b"notes\n", ["--module", "nothere.dll"], False,
             "no such module"),
            ("a program that is no launcher", "o/tool.exe", MODULE, ["--module", "nothere.dll"], False,
             "no such module"),
            ("an MZ file without resources", "o/mz.exe", b"MZ" + bytes(100), ["--module", "nothere.dll"], False,
             "no such module"),
            ("older launcher inside APP_DIR", "t/old.exe", older, ["--module", "app.dll"], False, "inside APP_DIR"),
            ("a file inside APP_DIR", "t/readme.txt", b"read me\n", ["--module", "app.dll"], False,
             "inside APP_DIR"),
            # Said before the tree is read: its device name is never reached.
            ("a pipe", "o/pipe.exe", None, ["--module", "app.dll"], False, "is not a regular file"),
        ]
        for i, (label, out, there, options, removed, fragment) in enumerate(rows):
            with self.subTest(label):
                top = os.path.join(scratch, "r%d" % i)
                tree = harness.write_tree(os.path.join(top, "t"),
                                          dict({"app.dll": MODULE}, **({"sub/CON": b""} if there is None else {})))
                os.makedirs(os.path.join(top, "o"))
                out = os.path.join(top, out)
                if there is None:
                    os.mkfifo(out)
                else:
                    harness.write(out, there)
                r = onefile("pack", tree, "-o", out, *options)
                self.assertEqual(1, r.returncode, r)
                self.assertIn(fragment.encode(), r.stderr)
                self.assertEqual(1, len(r.stderr.splitlines()), r.stderr)
                self.assertEqual(not removed, os.path.lexists(out))
                if there is None:
                    self.assertTrue(stat.S_ISFIFO(os.lstat(out).st_mode))
                elif not removed:
                    self.assertEqual(there, read(out))
                self.assertEqual([] if removed or "/t/" in out else [os.path.basename(out)],
                                 os.listdir(os.path.join(top, "o")))

    def test_output_place_is_checked_before_any_work(self):
        """An output in a folder that is not there, or one that names a
        directory, is refused first: before the tree is read (its device
        name is never reached) and in the user's own words, never with the
        name of the temporary file the launcher is written to."""
        scratch = harness.scratch("onefile_output_place")
        tree = harness.write_tree(os.path.join(scratch, "t"), {"app.dll": MODULE, "sub/CON": b""})
        os.makedirs(os.path.join(scratch, "a_folder"))
        rows = [
            ("folder not there", os.path.join(scratch, "nodir", "x.exe"), "/nodir for the launcher is not there"),
            ("names a directory", os.path.join(scratch, "a_folder"), "names a directory; -o takes the launcher's"),
            ("ends in a separator", os.path.join(scratch, "new_folder") + "/", "names a directory"),
            ("folder is a file", os.path.join(tree, "app.dll", "x.exe"), "/app.dll for the launcher is not there (it is"),
        ]
        for label, out, fragment in rows:
            with self.subTest(label):
                r = onefile("pack", tree, "--module", "app.dll", "-o", out)
                self.assertEqual(1, r.returncode, r)
                self.assertIn(fragment.encode(), r.stderr)
                self.assertEqual(1, len(r.stderr.splitlines()), r.stderr)
                self.assertEqual(sorted(["a_folder", "t"]), sorted(os.listdir(scratch)))
                self.assertEqual([], os.listdir(os.path.join(scratch, "a_folder")))
        # A folder where nothing can be made (procfs refuses root too): the
        # message names the output, not its temporary name.
        good = harness.write_tree(os.path.join(scratch, "good"), {"app.dll": MODULE})
        r = onefile("pack", good, "--module", "app.dll", "-o", "/proc/x.exe", "--quiet")
        self.assertEqual(1, r.returncode, r)
        self.assertRegex(r.stderr.decode(), r"^onefile: /proc/x\.exe: cannot write the launcher: [^\n]+\n$")

    def test_a_write_that_fails_at_the_end_names_the_output(self):
        """The bill of materials is written last: a write that fails there
        (the file size limit reached) is said of the output, not of the
        temporary file, and leaves nothing."""
        scratch = harness.scratch("onefile_late_write")
        # Enough files that the bill of materials is written in more than
        # one buffer.
        files = {"app.dll": MODULE}
        files.update({"data/f%03d.txt" % i: b"%d\n" % i for i in range(300)})
        tree = harness.write_tree(os.path.join(scratch, "t"), files)
        out_dir = os.path.join(scratch, "o")
        os.makedirs(out_dir)
        out = os.path.join(out_dir, "x.exe")
        self.assertEqual(0, onefile("pack", tree, "--module", "app.dll", "-o", out, "--quiet").returncode)
        data = read(out)
        resource = Image(data).resources()[(RT_RCDATA, 30, LANGUAGE)]
        self.assertGreater(len(resource), 16384)
        limit = data.rfind(resource) + 10
        os.remove(out)

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource_module.setrlimit(resource_module.RLIMIT_FSIZE, (limit, limit))
        r = subprocess.run([ONEFILE, "pack", tree, "--module", "app.dll", "-o", out, "--quiet"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limited)
        self.assertEqual(1, r.returncode, r)
        self.assertEqual([b"onefile: %s: cannot write the launcher: File too large" % out.encode()],
                         r.stderr.splitlines())
        self.assertEqual([], os.listdir(out_dir))

    def test_file_links(self):
        """A file link inside APP_DIR is packed as today; one that leads
        outside only with --follow-links, then as the file it leads to."""
        scratch = harness.scratch("onefile_links")
        outside = harness.write_tree(os.path.join(scratch, "outside"), {"secret.txt": b"from outside\n"})
        tree = harness.write_tree(os.path.join(scratch, "t"), {"app.dll": MODULE, "data/real.txt": b"inside\n"})
        os.symlink("data/../data/real.txt", os.path.join(tree, "inside.txt"))
        os.symlink(os.path.join(tree, "data", "real.txt"), os.path.join(tree, "absolute_inside.txt"))
        out = os.path.join(scratch, "in.exe")
        r = onefile("pack", tree, "--module", "app.dll", "-o", out, "--quiet")
        self.assertEqual(0, r.returncode, r)
        os.symlink(os.path.join(outside, "secret.txt"), os.path.join(tree, "data", "secret.txt"))
        # Through a link to APP_DIR itself, a link to a file inside it is
        # still inside; the outside one is refused all the same.
        os.symlink(tree, os.path.join(scratch, "tree_link"))
        for top in (tree, os.path.join(scratch, "tree_link")):
            refused = onefile("pack", top, "--module", "app.dll", "-o", os.path.join(scratch, "out.exe"))
            self.assertEqual(1, refused.returncode, refused)
            self.assertIn(b"secret.txt: is a link to '%s', outside APP_DIR" % os.path.join(outside, "secret.txt").encode(),
                          refused.stderr)
            self.assertFalse(os.path.exists(os.path.join(scratch, "out.exe")))
        followed = onefile("pack", tree, "--module", "app.dll", "-o", os.path.join(scratch, "out.exe"),
                           "--follow-links", "--quiet")
        self.assertEqual(0, followed.returncode, followed)
        extracted = os.path.join(scratch, "x")
        self.assertEqual(0, onefile("extract", os.path.join(scratch, "out.exe"), extracted).returncode)
        self.assertEqual({"app.dll": MODULE, "absolute_inside.txt": b"inside\n", "inside.txt": b"inside\n",
                          "data\\real.txt": b"inside\n", "data\\secret.txt": b"from outside\n"},
                         harness.file_tree(extracted))

    def test_windows_build_refuses_the_same(self):
        """onefile.exe under Wine lists the Linux names as they are."""
        scratch = harness.scratch("onefile_windows_refuse")
        rows = [("device", {"sub/LPT0.txt": b""}, "reserved device name"),
                ("colon", {"a:b": b""}, "does not allow"),
                ("case twins", {"sub/Readme.txt": b"1", "sub/README.txt": b"2"}, "but for case")]
        for i, (label, extra, fragment) in enumerate(rows):
            with self.subTest(label):
                tree = harness.write_tree(os.path.join(scratch, "t%d" % i), dict({"app.dll": MODULE}, **extra))
                out = os.path.join(scratch, "o%d.exe" % i)
                r = subprocess.run([harness.CONFIG["wine_run"], harness.CONFIG["onefile_windows"], "pack",
                                    harness.to_windows(tree), "--module", "app.dll", "-o", harness.to_windows(out)],
                                   env=harness.wine_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual(1, r.returncode, r)
                self.assertIn(fragment.encode(), r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_usage_errors_and_other_refusals_leave_no_output(self):
        scratch = harness.scratch("onefile_usage")
        tree = harness.write_tree(os.path.join(scratch, "t"), {"app.dll": MODULE})
        out = os.path.join(scratch, "o", "x.exe")
        os.makedirs(os.path.dirname(out))
        probe = onefile("pack", tree, "--module", "app.dll", "-o", out, "--quiet", "--level", "3")
        self.assertEqual(0, probe.returncode, probe)
        with open(out, "rb") as f:
            payload_size = len(Image(f.read()).resources()[(RT_RCDATA, 27, LANGUAGE)])
        os.remove(out)
        base = [tree, "--module", "app.dll", "-o", out, "--quiet"]
        rows = [
            ("no arguments", 2, [], "usage"),
            ("unknown option", 2, base + ["--frobnicate"], "--frobnicate"),
            ("level 0", 2, base + ["--level", "0"], "--level"),
            ("level 23", 2, base + ["--level", "23"], "--level"),
            ("level not a number", 2, base + ["--level", "x"], "--level"),
            ("execution level", 2, base + ["--execution-level", "admin"], "--execution-level"),
            ("subsystem", 2, base + ["--subsystem", "posix"], "--subsystem"),
            ("no output", 2, [tree, "--module", "app.dll"], "-o"),
            ("version not numbers", 2, base + ["--version", "banana"], "--version banana: a version that is not"),
            ("version with a suffix", 2, base + ["--version", "2.5.7-beta"], "not numbers"),
            ("version of five numbers", 2, base + ["--version", "1.2.3.4.5"], "more than four numbers"),
            ("version number past 65535", 2, base + ["--version", "1.65536"], "above 65535"),
            ("version with an empty number", 2, base + ["--version", "1..2"], "an empty number"),
            ("empty version", 2, base + ["--version="], "an empty version"),
            ("exclude with an open set", 2, base + ["--exclude", "[ab"], "without its ']'"),
            ("module excluded", 1, base + ["--exclude", "*.DLL"], "the module is left out by --exclude"),
            ("no module", 2, [tree, "-o", out], "--module"),
            ("two sources", 2, base + ["--no-payload"], "one APP_DIR"),
            ("output inside APP_DIR", 1, [tree, "--module", "app.dll", "-o", os.path.join(tree, "x.exe")],
             "inside APP_DIR"),
            ("payload over the limit", 1, base + ["--level", "3", "--max-payload-bytes", str(payload_size - 1)],
             "larger than the bound of --max-payload-bytes %d;" % (payload_size - 1)),
            ("icon that is no icon", 1, base + ["--icon", os.path.join(tree, "app.dll")], "icon"),
        ]
        for label, code, args, fragment in rows:
            with self.subTest(label):
                r = onefile("pack", *args)
                self.assertEqual(code, r.returncode, r)
                self.assertIn(fragment.encode(), r.stderr)
                self.assertEqual([], os.listdir(os.path.dirname(out)))
                self.assertEqual(["app.dll"], os.listdir(tree))
        exact = onefile(*(["pack"] + base + ["--level", "3", "--max-payload-bytes", str(payload_size)]))
        self.assertEqual(0, exact.returncode, exact)
        for version in ("7", "1.2.3.4", "65535.0.01"):
            with self.subTest(version=version):
                self.assertEqual(0, onefile("pack", *(base + ["--version", version])).returncode)

    def test_interrupted_pack_leaves_nothing(self):
        scratch = harness.scratch("onefile_interrupt")
        tree = harness.write_tree(os.path.join(scratch, "t"), {"app.dll": MODULE, "big.bin": os.urandom(64 << 20)})
        out = os.path.join(scratch, "o", "x.exe")
        os.makedirs(os.path.dirname(out))
        p = subprocess.Popen([ONEFILE, "pack", tree, "--module", "app.dll", "-o", out, "--level", "19"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.5)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=60)
        self.assertEqual(1, p.returncode, err)
        self.assertIn(b"interrupted", err)
        self.assertEqual([], os.listdir(os.path.dirname(out)))

    def test_a_module_that_just_fits_is_packed(self):
        scratch = harness.scratch("onefile_fit")
        # {TEMP} is at least 3 units: 3 + 1 + 1011 + 1 + len("app.dll") = 1023.
        tree = harness.write_tree(os.path.join(scratch, "t"), {"app.dll": MODULE})
        out = os.path.join(scratch, "x.exe")
        r = onefile("pack", tree, "--module", "app.dll", "-o", out, "--template", "{TEMP}\\" + "t" * 1011,
                    "--quiet")
        self.assertEqual(0, r.returncode, r)
        r = onefile("pack", tree, "--module", "app.dll", "-o", out, "--template", "{TEMP}\\" + "t" * 1012,
                    "--quiet")
        self.assertEqual(1, r.returncode, r)


if __name__ == "__main__":
    unittest.main()
