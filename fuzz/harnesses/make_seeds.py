#!/usr/bin/env python3
"""Seed inputs for the libFuzzer harnesses, written below a directory, one
sub-directory per harness:

    make_seeds.py OUT_DIR [--cases N]

Payloads come from the writer's format (tests/e2e/payloads.py, frames made
by the zstd program) and from the damaged-payload generator's mutations
(fuzz/fuzz_payloads.py) of small baselines; PE seeds are small 64-bit images
with a resource section holding a payload (27) and settings (28); the other
harnesses get the awkward cases of their unit tests. Every seed is small
(a few KB at most), so that the fuzzers start deep and a minimised corpus
stays small."""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "fuzz"))

import launcher_image  # noqa: E402
import payloads  # noqa: E402


def utf16(text):
    return text.encode("utf-16-le")


def fields(*texts):
    return b"\0\0".join(utf16(t) for t in texts)


def small_bases():
    # The generator imports the Wine harness for its campaign; its mutations
    # need nothing of it.
    import fuzz_payloads

    class Baseline(fuzz_payloads.Baseline):
        """Frames with a 64 KiB window, as onefile's writer declares for a
        small tree: a 128 MiB window costs every decoder call (and the
        sanitizers' bookkeeping of it) far more than the bytes do."""

        def frame(self, level):
            with self._lock:
                if level not in self._frames:
                    self._frames[level] = payloads.compress(self.stream, checksum=self.checksum, level=level,
                                                            window_log=16)
                return self._frames[level]

    return fuzz_payloads, [
        Baseline("dll", [("app.dll", fuzz_payloads.small_dll(700, 1))], False),
        Baseline("tree", [("app.dll", fuzz_payloads.small_dll(300, 2)), ("sub\\a.txt", b"a" * 40),
                          ("sub\\deeper\\b.bin", bytes(range(256))), ("empty", b"")], True),
        Baseline("marker_only", [], False),
    ]


def pe_image(resources, subsystem=2):
    """A 64-bit image of headers and one .rsrc section with (id, bytes)
    resources of type RT_RCDATA, language 0x409."""
    file_align, section_rva, raw_offset = 0x200, 0x1000, 0x200
    # Resource section: root, type directory, one id directory per item,
    # data entries, then the data at 8-byte boundaries.
    n = len(resources)
    root_size = 16 + 8
    type_dir = root_size
    id_dirs = type_dir + 16 + 8 * n
    entries = id_dirs + n * (16 + 8)
    data_at = entries + 16 * n
    section = bytearray()
    section += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 10, 0x80000000 | type_dir)
    section += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, n)
    for i, (rid, _) in enumerate(sorted(resources)):
        section += struct.pack("<II", rid, 0x80000000 | (id_dirs + i * 24))
    for i in range(n):
        section += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 0x409, entries + 16 * i)
    blobs, at = [], data_at
    for _, data in sorted(resources):
        at = (at + 7) & ~7
        blobs.append((at, data))
        at += len(data)
    for offset, data in blobs:
        section += struct.pack("<IIII", section_rva + offset, len(data), 0, 0)
    for offset, data in blobs:
        section += b"\0" * (offset - len(section)) + data
    raw_size = (len(section) + file_align - 1) & ~(file_align - 1)
    section += b"\0" * (raw_size - len(section))

    optional = bytearray(240)
    struct.pack_into("<H", optional, 0, 0x20B)
    struct.pack_into("<II", optional, 32, 0x1000, file_align)
    struct.pack_into("<I", optional, 56, section_rva + 0x1000 * ((raw_size + 0xFFF) // 0x1000))
    struct.pack_into("<I", optional, 60, raw_offset)
    struct.pack_into("<H", optional, 68, subsystem)
    struct.pack_into("<I", optional, 108, 16)
    struct.pack_into("<II", optional, 112 + 8 * 2, section_rva, len(section))
    coff = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, len(optional), 0x22)
    header = struct.pack("<8sIIIIIIHHI", b".rsrc", raw_size, section_rva, raw_size, raw_offset, 0, 0, 0, 0,
                         0x40000040)
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 60, 64)
    head = bytes(dos) + b"PE\0\0" + coff + bytes(optional) + header
    return head + b"\0" * (raw_offset - len(head)) + bytes(section)


def write(out, harness, name, data):
    directory = os.path.join(out, harness)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1]
    cases = int(sys.argv[sys.argv.index("--cases") + 1]) if "--cases" in sys.argv else 40
    generator, bases = small_bases()

    # Payloads: the writer's format, then the generator's damage.
    good = []
    for base in bases:
        for level in (1, 3):
            frame = base.frame(level)
            good.append((f"{base.name}_l{level}", payloads.payload(frame=frame)))
            good.append((f"{base.name}_l{level}_bare", payloads.payload(frame=frame, trailer=False)))
    long_name = payloads.entries([("n" * 1023, b"x")])
    good.append(("name_1023", payloads.payload(long_name, checksum=True)))
    good.append(("name_1024", payloads.payload(payloads.entries([("n" * 1024, b"x")]))))
    two_frames = payloads.compress(utf16("app")) + payloads.compress(utf16(".dll") + b"\0\0" + bytes(8) + b"\0\0")
    good.append(("name_across_frames", b"ZEV" + two_frames))
    # The framed form (payload/frame_index.h), as onefile writes it: an
    # entries frame, a file's content in two pieces, the end marker's frame.
    head = utf16("app.dll") + b"\0\0" + struct.pack("<Q", 96)
    good.append(("framed", payloads.framed([(0, head), (1, bytes(range(48))), (1, bytes(48)),
                                            (0, payloads.entries([("b.txt", b"bb")]))])))
    good.append(("framed_one", payloads.framed([(0, payloads.entries([("app.dll", b"MZ")]))], checksum=False)))
    mutator = generator.Mutator(bases, 40)
    damaged = [(f"case_{i}", mutator.make(i, 1000000 + i).resource) for i in range(cases)]
    for name, data in good + damaged:
        write(out, "payload_reader", name, data)
        if data[:3] == b"ZEV":
            write(out, "first_entry", name, data[3:])
    settings = launcher_image.settings_bytes(*launcher_image.DEFAULT_TEXTS)
    for name, data in good[:4]:
        write(out, "pe_resources", name, pe_image([(27, data), (28, settings)]))
    write(out, "pe_resources", "settings_only", pe_image([(28, settings)], subsystem=3))

    # Cache file lists (cache/cache_list.h): directories first, then files.
    def cache_list(entries, root_entries):
        import hashlib
        body = struct.pack("<II", len(entries), root_entries)
        for size, digest, kind, name in entries:
            units = utf16(name)
            record = struct.pack("<Q", size) + digest + struct.pack("<II", kind, len(units) // 2) + units + b"\0\0"
            body += record + b"\0" * (-len(record) % 8)
        return b"OFCL" + struct.pack("<I", 2) + hashlib.sha256(body).digest() + body
    import hashlib
    listed = [(1, bytes(32), 1, "sub"), (40, hashlib.sha256(b"a" * 40).digest(), 0, "app.dll"),
              (0, hashlib.sha256(b"").digest(), 0, "sub\\empty")]
    write(out, "cache_list", "tree", cache_list(listed, 2))
    write(out, "cache_list", "one_file", cache_list([(3, bytes(32), 0, "a")], 1))
    write(out, "cache_list", "file_before_directory", cache_list(listed[1:2] + listed[0:1], 2))

    # Settings resources.
    write(out, "build_settings", "default", settings)
    write(out, "build_settings", "flags", launcher_image.settings_bytes("x", "", "", "", True, True))
    write(out, "build_settings", "cut", settings[:-1])
    write(out, "build_settings", "long", launcher_image.settings_bytes("{TEMP}\\" + "t" * 4000, "c", "p", "1"))
    write(out, "build_settings", "command", launcher_image.settings_bytes(
        "{TEMP}\\x", "c", "p", "1", True, False, ["{APP}\\node.exe", "{app}\\main.js", "--dir={LAUNCHER_DIR}", "{x"]))
    write(out, "build_settings", "version1", b"OFST" + struct.pack("<II", 1, 0) + settings[12:-4])

    # Templates and their values (fuzz_path_template.cpp's layout).
    values = ["C:\\Temp\\", "C:\\apps\\tool.exe", "", "C:\\Users\\me", "C:\\Users\\me\\AppData\\Local",
              "Company", "Product", "1.2.3", "", "C:\\apps\\tool.exe"]
    templates = ["{TEMP}\\onefile_{PID}_{TIME}", "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}",
                 "{PROGRAM_DIR}\\{PROGRAM_BASE}_{pid}", "{HOME}\\x\\{time}", "plain\\path", "{TEMP", "x}",
                 "{{TEMP}}", "{PROGRAM_BASE}.exe", "{UNKNOWN}"]
    for i, t in enumerate(templates):
        write(out, "path_template", f"t{i}", bytes([7]) + fields(t, *values))
    write(out, "path_template", "inherited", bytes([7]) + fields(
        "{TEMP}\\a_{PID}_{TIME}\\run", "C:\\T\\", "tool", "1234", "", "", "", "", "", "133500000000000000", ""))
    write(out, "path_template", "small", bytes([2]) + fields("{TEMP}\\x", "C:\\Temp\\"))

    # Command lines: a raw line, then arguments (zero units between).
    lines = ['prog a "b c" d\\"e "" f\\\\"g h"', '"C:\\a b\\p.exe" x\\\\\\"y """z"""', "p \t\"\"\"\" a\\\\",
             'p "unterminated \\\\', "p"]
    for i, line in enumerate(lines):
        write(out, "command_line", f"l{i}", fields(line, "a b", '"', "\\", "", "x\\\"y\\\\", "\t"))

    # Entry names.
    for i, name in enumerate(["app.dll", "..\\x", "a\\..\\..\\b", ". .\\x", "sub/../x", "CON", "nul.txt",
                              "COM\u00b9.log", "a:b", "x.", "x ", "d\\e\\f.txt", "\\\\?\\C:\\x", "LPT9 .x"]):
        write(out, "entry_names", f"n{i}", utf16(name))

    # Entries to pack: options byte, then (name units, name, length, content).
    def record(name, content):
        units = utf16(name)
        return bytes([len(units) // 2]) + units + bytes([len(content)]) + content
    write(out, "payload_roundtrip", "tree", bytes([0]) + record("app.dll", b"MZ" + bytes(30)) +
          record("sub\\a.txt", b"hello") + record("sub\\deeper\\b", b"") + record("Sub\\c", b"x"))
    write(out, "payload_roundtrip", "no_checksum", bytes([7]) + record("a", b"1") + record("b", bytes(200)))
    write(out, "payload_roundtrip", "clash", bytes([2]) + record("a", b"1") + record("a\\b", b"2") +
          record("A", b"3"))


if __name__ == "__main__":
    main()
