"""Diagnostics as a caller sees them: every message on its own stream, in
its exact form, once, with its exit code, whether the streams lead to
pipes or to files; and what a built launcher needs from its system (the
DLLs it imports) and tells about itself (its version information)."""

import os
import re
import shutil
import struct
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor

from cases import case
import harness
from harness import text_mode
import payloads

POOL = 6
FIXED_TEMPLATE = "{TEMP}\\onefile_x_{TIME}"
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "shell32.dll", "user32.dll"}


def version_strings(exe):
    """The StringFileInfo texts and the fixed file version of exe's
    version resource, read with a small PE resource walk."""
    with open(exe, "rb") as f:
        image = f.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    resource_rva = struct.unpack_from("<I", image, optional + 112 + 2 * 8)[0]   # PE32+ directory 2
    table = optional + optional_size

    def file_offset(rva):
        for i in range(sections):
            size, address, _, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
            if address <= rva < address + max(size, 1):
                return rva - address + raw
        raise ValueError(rva)

    base = file_offset(resource_rva)

    def entries(offset):
        named, ids = struct.unpack_from("<HH", image, base + offset + 12)
        for i in range(named + ids):
            yield struct.unpack_from("<II", image, base + offset + 16 + 8 * i)

    def child(offset, wanted=None):
        for name, target in entries(offset):
            if wanted is None or name == wanted:
                return target & 0x7FFFFFFF
        return None

    language_dir = child(child(0, 16))        # RT_VERSION, first name
    data_rva, data_size = struct.unpack_from("<II", image, base + child(language_dir))
    block = image[file_offset(data_rva):file_offset(data_rva) + data_size]

    texts = {}

    def node(at, depth):
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        key_end = at + 6
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[at + 6:key_end].decode("utf-16-le")
        value = (key_end + 2 + 3) & ~3
        if depth == 3 and kind == 1:
            texts[key] = block[value:value + 2 * value_length].decode("utf-16-le").rstrip("\0")
            return
        if depth == 0:
            texts["fixed"] = struct.unpack_from("<II", block, value + 8)
        child_at = (value + (value_length * (2 if kind == 1 else 1)) + 3) & ~3
        while child_at < at + length:
            child_length = struct.unpack_from("<H", block, child_at)[0]
            node(child_at, depth + 1)
            child_at = (child_at + child_length + 3) & ~3

    node(0, 0)
    return texts


class StreamsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("diagnostics")
        app = harness.app_payload()
        with open(harness.CONFIG["no_entry_app"], "rb") as f:
            no_entry = f.read()
        # A row: the resource, the template (None: the default), stdout,
        # stderr as bytes or a pattern the whole stream must match ("open":
        # the open failure's message for the run's path) and the exit code.
        cls.rows = [
            case("no payload", resource=None, template=None, stdout="Error, couldn't find attached data header.\n",
                 stderr=b"", code=2),
            case("frame window too large", resource=payloads.payload(app, window_log=28), template=None,
                 stdout="Error, couldn't decode attached data.\n", stderr=b"", code=2),
            # Written by the child, through the handles it inherited.
            case("no module in the payload", resource=payloads.payload(payloads.END_MARKER), template=None,
                 stdout="Error, attached data holds no application module.\n", stderr=b"", code=2),
            case("no run_code export", resource=payloads.payload(payloads.entries([("no_entry_app.dll", no_entry)])),
                 template=None, stdout="Error, DLL entry point not found.\n", stderr=b"", code=2),
            case("unknown placeholder", resource=payloads.payload(app), template="{TMP}", stdout="",
                 stderr=text_mode("Error, couldn't runtime expand spec '{TMP}'.\n"), code=harness.ABORT_STATUS),
            # A path in a message is written as the C runtime's %ls writes it
            # in the C locale: units up to 0xFF as those bytes, and the text
            # ends at the first unit above.
            case("unknown placeholder, text past latin-1", resource=payloads.payload(app),
                 template="{TMP}caf\u00e9\u00ff\u0100z", stdout="",
                 stderr=b"Error, couldn't runtime expand spec '{TMP}caf\xe9\xff'.\r\n", code=harness.ABORT_STATUS),
            case("file cannot be opened", resource=payloads.payload(payloads.entries([("x\\y", b""), ("x", b"")])),
                 template=FIXED_TEMPLATE, stdout="", stderr="open", code=2),
            # print_system_error: "<message> ([Error <code>] <system text>)"
            # on one line: the system text without its own line break, the
            # module's path in place of its "%1". 193: not a valid image.
            case("first file is no DLL",
                 resource=payloads.payload(payloads.entries([("app.dll", b"MZ not really" * 50)])), template=None,
                 stdout="", stderr=re.compile(rb"Error, load DLL\. \(\[Error 193\] [^\r\n%]*\\onefile_[0-9]+_[0-9]+"
                                              rb"\\app\.dll[^\r\n%]*[^\s]\)\r\n"),
                 code=2),
        ]
        # Linked: the packer refuses the templates that cannot expand.
        cls.exes = [harness.link_launcher(cls.scratch, row.resource, name="d%d" % i, template=row.template, link=True)
                    for i, row in enumerate(cls.rows)]

    def check(self, results):
        for row, result in zip(self.rows, results):
            stdout, stderr, code = row.stdout, row.stderr, row.code
            with self.subTest(row.name):
                dirs = result.target_dirs()
                for d in dirs:
                    shutil.rmtree(d)
                if stderr == "open":
                    path = "%s\\onefile_x_%s\\x" % (harness.to_windows(harness.TEMP), result.start)
                    stderr = text_mode("Error, failed to open '%s' for writing.\n" % path)
                self.assertEqual((result.code, result.stdout), (code, text_mode(stdout)), result)
                if isinstance(stderr, bytes):
                    self.assertEqual(result.stderr, stderr)
                else:
                    self.assertTrue(stderr.fullmatch(result.stderr), result.stderr)

    def test_messages_reach_pipes(self):
        with ThreadPoolExecutor(POOL) as pool:
            self.check(list(pool.map(lambda exe: harness.run(exe, ["--print-dir"]), self.exes)))

    def test_messages_reach_files(self):
        with ThreadPoolExecutor(POOL) as pool:
            self.check(list(pool.map(lambda pair: harness.run_to_files(pair[1], ["--print-dir"], self.scratch, "f%d" % pair[0]),
                                     enumerate(self.exes))))


class BuiltExecutableTest(unittest.TestCase):
    def launchers(self):
        scratch = harness.scratch("diagnostics_built")
        found = [("linked by the tests", harness.link_launcher(scratch, payloads.payload(harness.app_payload())))]
        if os.path.exists(harness.CONFIG["example_launcher"]):
            found.append(("example", harness.CONFIG["example_launcher"]))
        return found

    def test_only_system_dlls_are_imported(self):
        objdump = shutil.which("x86_64-w64-mingw32-objdump")
        if objdump is None:
            self.skipTest("no x86_64-w64-mingw32-objdump")
        for label, exe in self.launchers():
            with self.subTest(label):
                dump = subprocess.run([objdump, "-p", exe], stdout=subprocess.PIPE, check=True,
                                      text=True).stdout
                imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
                self.assertIn("kernel32.dll", imported)
                self.assertLessEqual(imported, SYSTEM_DLLS)
                self.assertIn("file format pei-x86-64", dump)
                self.assertRegex(dump, r"Subsystem\s+00000002")   # Windows GUI

    def test_example_launcher_carries_its_version_texts(self):
        exe = harness.CONFIG["example_launcher"]
        if not os.path.exists(exe):
            self.skipTest("example launcher not built")
        texts = version_strings(exe)
        self.assertEqual({key: texts.get(key) for key in ("CompanyName", "ProductName", "ProductVersion",
                                                          "FileVersion")},
                         {"CompanyName": "Example Company", "ProductName": "Example Product",
                          "ProductVersion": "1.2.3", "FileVersion": "1.2.3"})
        self.assertEqual(texts["fixed"], (1 << 16 | 2, 3 << 16 | 0))


if __name__ == "__main__":
    unittest.main()
