"""onefile list, verify and extract on launchers and payloads of unknown
origin, made as an attacker makes them: what they show is what the launcher
runs, or they refuse what the launcher refuses; their memory does not grow
with the number of entries; extract writes only below the directory it
opened, within the free space, and leaves that directory as it found it
when it refuses; names that would change what a terminal shows are shown
escaped."""

import os
import shutil
import struct
import subprocess
import unittest

import harness
import payloads
from harness import text_mode
from launcher_image import Image, RT_RCDATA, resource_tree, with_resources

ONEFILE = harness.CONFIG["onefile"]
SETTINGS_MESSAGE = "Error, couldn't read launcher settings."


def onefile(*args):
    return subprocess.run([ONEFILE] + [str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def peak_kib(*args):
    """onefile run under /usr/bin/time: (result, peak resident KiB)."""
    r = subprocess.run(["/usr/bin/time", "-f", "peak %M", ONEFILE] + [str(a) for a in args],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = r.stderr.splitlines()
    own = [line for line in lines[:-1] if not line.startswith(b"Command exited with")]
    return subprocess.CompletedProcess(r.args, r.returncode, r.stdout, b"\n".join(own)), int(lines[-1].split()[1])


read, write = harness.read, harness.write


def bare(directory, name, raw, **compress_args):
    return write(os.path.join(directory, name), payloads.payload(raw, **compress_args))


def packed(directory, name, raw):
    return harness.link_launcher(directory, payloads.payload(raw), name=name)


class DecoyResourceTest(unittest.TestCase):
    """Two payloads (or two settings) in one launcher: onefile and the
    launcher refuse it alike, so no clean decoy can be shown while the
    other runs."""

    def test_decoys_are_refused_by_every_reader_and_the_launcher(self):
        scratch = harness.scratch("decoy")
        exe = packed(scratch, "clean", harness.app_payload([("clean.txt", b"clean")]))
        image = read(exe)
        res = Image(image).resources()
        clean, settings = res[(RT_RCDATA, 27, 0x409)], res[(RT_RCDATA, 28, 0x409)]
        evil = payloads.payload(harness.app_payload([("evil.txt", b"evil")]))
        others = {k: v for k, v in res.items() if k[0] != RT_RCDATA}

        def tree(rcdata):
            return [e for e in resource_tree(others) if e[0] < RT_RCDATA] + [(RT_RCDATA, rcdata)] + \
                [e for e in resource_tree(others) if e[0] > RT_RCDATA]
        rows = [
            ("payload under two languages", [(27, [(0x7F, clean), (0x409, evil)]), (28, [(0x409, settings)])]),
            ("id 27 among the named entries", [(("named", 27), [(0x409, clean)]), (27, [(0x409, evil)]),
                                               (28, [(0x409, settings)])]),
            ("settings under two languages", [(27, [(0x409, clean)]), (28, [(0x7F, settings), (0x409, settings)])]),
            ("a named entry beside them", [(("name", "PAYLOAD"), [(0x409, evil)]), (27, [(0x409, clean)]),
                                           (28, [(0x409, settings)])]),
        ]
        for i, (label, rcdata) in enumerate(rows):
            with self.subTest(label):
                decoy = write(os.path.join(scratch, "decoy%d.exe" % i), with_resources(image, tree(rcdata)))
                out = os.path.join(scratch, "out%d" % i)
                for command in (["verify", decoy], ["list", decoy], ["extract", decoy, out]):
                    r = onefile(*command)
                    self.assertEqual(1, r.returncode, (command, r))
                    self.assertIn(b"more than one payload resource", r.stderr, command)
                    self.assertEqual(b"", r.stdout)
                self.assertFalse(os.path.exists(out))
                result = harness.run(decoy)
                self.assertEqual((2, text_mode(SETTINGS_MESSAGE + "\n"), b""),
                                 (result.code, result.stdout, result.stderr), result)
                self.assertEqual([], result.target_dirs())
        # The clean launcher itself reads and runs.
        self.assertEqual(0, onefile("verify", exe).returncode)


class SizesBeforeMemoryTest(unittest.TestCase):
    def test_a_settings_size_past_the_file_is_refused_without_allocating_it(self):
        scratch = harness.scratch("settings_size")
        exe = packed(scratch, "launcher", harness.app_payload())
        data = bytearray(read(exe))
        image = Image(bytes(data))
        rva, _ = image.directories[2]
        base = image.offset(rva)
        # Root -> RT_RCDATA -> id 28 -> its one language -> data entry.
        def entry_of(directory, wanted):
            named, ids = struct.unpack_from("<HH", data, base + directory + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
                if wanted is None or name == wanted:
                    return target & 0x7FFFFFFF
            raise AssertionError("resource not found")
        data_entry = base + entry_of(entry_of(entry_of(0, RT_RCDATA), 28), None)
        # About 4 GB claimed, and the section header's raw size made to match.
        into_section = struct.unpack_from("<I", data, data_entry)[0] - image.sections[-1]["va"]
        struct.pack_into("<I", data, data_entry + 4, 0xFFFFF000 - into_section)
        at = image.pe + 24 + struct.unpack_from("<H", data, image.pe + 20)[0] + 40 * (len(image.sections) - 1)
        struct.pack_into("<I", data, at + 16, 0xFFFFF000)
        struct.pack_into("<I", data, image.optional + 64, Image(bytes(data)).computed_checksum())
        damaged = write(os.path.join(scratch, "damaged.exe"), bytes(data))
        self.assertLess(len(data), 400 << 10)
        for command in ("verify", "list"):
            r, peak = peak_kib(command, damaged)
            self.assertLess(peak, 64 << 10, "%s: peak %d KiB" % (command, peak))
            self.assertEqual(1, r.returncode, r)
            self.assertIn(b"damaged resources", r.stderr)


class ManyEntriesTest(unittest.TestCase):
    def test_memory_does_not_grow_with_the_entries(self):
        """100,000 empty entries with names of 1023 units (200 MB of
        stream): every folded name kept would be over 200 MB."""
        scratch = harness.scratch("many_entries")
        count = 100000
        path = os.path.join(scratch, "many.bin")
        with open(path, "wb") as f:
            f.write(b"ZEV")
            f.flush()
            z = subprocess.Popen(["zstd", "-q", "-c", "-3", "--no-content-size", "--zstd=wlog=20"],
                                 stdin=subprocess.PIPE, stdout=f)
            block = []
            for i in range(count):
                name = ("n%07d" % i) + "x" * 1015
                block.append(name.encode("utf-16-le") + b"\0\0" + bytes(8))
                if len(block) == 1000:
                    z.stdin.write(b"".join(block))
                    block = []
            z.stdin.write(b"".join(block) + payloads.END_MARKER)
            z.stdin.close()
            self.assertEqual(0, z.wait())
        exe = harness.link_launcher(scratch, read(path), name="many")
        for command, target in (("list", path), ("verify", exe)):
            r, peak = peak_kib(command, target)
            self.assertEqual(0, r.returncode, r.stderr)
            print("%s of %d entries: peak %d KiB" % (command, count, peak))
            self.assertLess(peak, 96 << 10, command)
            if command == "list":
                listing = r.stdout.splitlines()
                self.assertEqual(count, len(listing))
                self.assertEqual(b"0\tn0099999" + b"x" * 1015, listing[-1])


class ExtractDirectoryTest(unittest.TestCase):
    def test_a_link_as_dir_is_refused_whatever_its_spelling(self):
        scratch = harness.scratch("extract_link")
        p = bare(scratch, "p.bin", payloads.entries([("a.txt", b"a")]))
        elsewhere = os.path.join(scratch, "elsewhere")
        os.makedirs(elsewhere)
        os.symlink(elsewhere, os.path.join(scratch, "DIRLINK"))
        for spelling in ("DIRLINK", "DIRLINK/", "DIRLINK/.", "DIRLINK//", "DIRLINK/./"):
            with self.subTest(spelling):
                r = onefile("extract", p, os.path.join(scratch, spelling))
                self.assertEqual(1, r.returncode, r)
                self.assertIn(b"link", r.stderr)
                self.assertEqual([], os.listdir(elsewhere))
        os.makedirs(os.path.join(scratch, "real"))
        r = onefile("extract", p, os.path.join(scratch, "real") + "/")
        self.assertEqual(0, r.returncode, r)
        self.assertEqual(["a.txt"], os.listdir(os.path.join(scratch, "real")))


def assert_left_as_found(test, directory, existed):
    if existed:
        test.assertEqual([], os.listdir(directory))
    else:
        test.assertFalse(os.path.exists(directory))


class RefusedPayloadTest(unittest.TestCase):
    """What the launcher refuses (or could not unpack), verify and extract
    refuse; extract then leaves DIR as it found it."""

    def test_refusals_leave_nothing(self):
        scratch = harness.scratch("extract_refusals")
        ok = [("first.txt", b"1" * 1000), ("sub\\second.txt", b"2")]
        rows = [
            # label, raw entry stream, fragment of the message
            ("a file where a directory is", payloads.entries(ok + [("A\\b", b"x"), ("a", b"y")]), b"directory"),
            ("a directory where a file is", payloads.entries(ok + [("a", b"y"), ("a\\b", b"x")]), b"is a file"),
            ("a directory spelt twice", payloads.entries(ok + [("Dir\\x", b"x"), ("dir\\y", b"y")]), b"spells"),
            ("long name, then its short form",
             payloads.entries(ok + [("longfilename.txt", b"x"), ("LONGFI~1.TXT", b"y")]), b"8.3"),
            ("short form, then the long name",
             payloads.entries(ok + [("LONGFI~1.TXT", b"y"), ("longfilename.txt", b"x")]), b"8.3"),
            ("the same name but for case", payloads.entries(ok + [("x.txt", b"1"), ("X.TXT", b"2")]), b"twice"),
            ("a size past the end", b"".join(payloads.entry(n, c) for n, c in ok) +
             payloads.entry("cut.bin", b"xx", size=100000), b"damaged payload"),
            # In the single-frame form the launcher never reads what
            # follows the end marker; the framed form's last frame ends there.
            ("data after the end marker of a framed payload",
             lambda: payloads.framed([(payloads.ENTRIES, payloads.entries(ok) + b"junk")]), b"where frames may"),
        ]
        for i, (label, raw, fragment) in enumerate(rows):
            with self.subTest(label):
                name = "p%d.bin" % i
                p = write(os.path.join(scratch, name), raw()) if callable(raw) else bare(scratch, name, raw)
                exe = harness.link_launcher(scratch, read(p), name="l%d" % i)
                r = onefile("verify", exe)
                self.assertEqual(1, r.returncode, r)
                self.assertIn(fragment, r.stderr)
                for existed in (False, True):
                    out = os.path.join(scratch, "out%d_%d" % (i, existed))
                    if existed:
                        os.makedirs(out)
                    r = onefile("extract", p, out)
                    self.assertEqual(1, r.returncode, r)
                    self.assertIn(fragment, r.stderr)
                    assert_left_as_found(self, out, existed)

    def test_the_windows_build_removes_what_it_wrote_too(self):
        scratch = harness.scratch("extract_refusals_windows")
        p = bare(scratch, "p.bin", payloads.entries([("a\\b\\c.txt", b"x"), ("d.txt", b"y"), ("A", b"z")]))
        for existed in (False, True):
            out = os.path.join(scratch, "out%d" % existed)
            if existed:
                os.makedirs(out)
            r = subprocess.run([harness.CONFIG["wine_run"], harness.CONFIG["onefile_windows"], "extract",
                                harness.to_windows(p), harness.to_windows(out)], env=harness.wine_env(),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            self.assertEqual(1, r.returncode, r)
            self.assertIn(b"has a directory", r.stderr)
            assert_left_as_found(self, out, existed)

    def test_the_launcher_refuses_the_clashes_too(self):
        scratch = harness.scratch("launcher_clashes")
        for i, files in enumerate(([("A\\b", b"x"), ("a", b"y")], [("a", b"y"), ("a\\b", b"x")])):
            exe = packed(scratch, "c%d" % i, harness.app_payload(files))
            result = harness.run(exe)
            self.assertEqual(2, result.code, result)
            for d in result.target_dirs():
                shutil.rmtree(d)


def mounted_tmpfs(directory, size):
    """A small file system of its own, or None where this user cannot mount."""
    os.makedirs(directory, exist_ok=True)
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", directory],
                                           stderr=subprocess.DEVNULL).returncode != 0:
        return None
    return directory


class FreeSpaceTest(unittest.TestCase):
    def test_max_bytes_refuses_before_writing(self):
        scratch = harness.scratch("max_bytes")
        p = bare(scratch, "p.bin", payloads.entries([("a.bin", b"a" * 1000), ("b.bin", b"b" * 1000)]))
        for limit, code in ((1999, 1), (2000, 0)):
            out = os.path.join(scratch, "out%d" % limit)
            r = onefile("extract", p, out, "--max-bytes", limit)
            self.assertEqual(code, r.returncode, r)
            if code:
                self.assertIn(b"--max-bytes", r.stderr)
                self.assertFalse(os.path.exists(out))
            else:
                self.assertEqual(["a.bin", "b.bin"], sorted(os.listdir(out)))

    def test_a_full_file_system(self):
        scratch = harness.scratch("full_disk")
        tiny = mounted_tmpfs(os.path.join(scratch, "tiny"), 1 << 20)
        if tiny is None:
            self.skipTest("no tmpfs can be mounted here")
        try:
            big = [("small.txt", b"s"), ("big.bin", bytes(3 << 20))]
            p = bare(scratch, "p.bin", payloads.entries(big))
            r = onefile("extract", p, os.path.join(tiny, "out"))
            self.assertEqual(1, r.returncode, r)
            self.assertIn(b"does not fit", r.stderr)
            self.assertEqual([], os.listdir(tiny))
            # The launcher checks before each file too, and removes what it wrote.
            exe = harness.link_launcher(scratch, payloads.payload(harness.app_payload(big)),
                                        template=harness.to_windows(tiny) + "\\onefile_{PID}_{TIME}")
            result = harness.run(exe)
            self.assertEqual(2, result.code, result)
            self.assertEqual(b"", result.stdout)
            self.assertTrue(result.stderr.startswith(b"Error, not enough free space to unpack '"), result)
            self.assertIn(b"big.bin'.", result.stderr)
            self.assertEqual([], os.listdir(tiny))
        finally:
            subprocess.run(["umount", tiny])


class EscapedNamesTest(unittest.TestCase):
    def test_names_that_change_the_terminal_are_shown_escaped(self):
        scratch = harness.scratch("escaped_names")
        names = ["invoice\u202etxt.exe", "csi\u009b2J", "mark\u200e", "iso\u2066x\u2069", "nel\u0085"]
        p = bare(scratch, "p.bin", payloads.entries([(n, b"x") for n in names]))
        r = onefile("list", p)
        self.assertEqual(0, r.returncode, r)
        self.assertEqual(["1\tinvoice\\u{202E}txt.exe", "1\tcsi\\u{9B}2J", "1\tmark\\u{200E}",
                          "1\tiso\\u{2066}x\\u{2069}", "1\tnel\\u{85}"], r.stdout.decode().splitlines())
        # Messages escape them too.
        twice = bare(scratch, "twice.bin", payloads.entries([("a\u202e", b"1"), ("A\u202e", b"2")]))
        r = onefile("list", twice)
        self.assertEqual(1, r.returncode, r)
        self.assertIn(b"\\u{202E}", r.stderr)
        self.assertNotIn("\u202e".encode(), r.stderr)
        # pack packs them, with a warning naming each.
        tree = os.path.join(scratch, "tree")
        os.makedirs(tree)
        shutil.copy(harness.CONFIG["test_app"], os.path.join(tree, "app.dll"))
        write(os.path.join(tree, names[0]), b"x")
        r = onefile("pack", tree, "--module", "app.dll", "-o", os.path.join(scratch, "w.exe"), "--quiet")
        self.assertEqual(0, r.returncode, r)
        self.assertIn(b"warning", r.stderr)
        self.assertIn(b"invoice\\u{202E}txt.exe", r.stderr)
        self.assertNotIn("\u202e".encode(), r.stderr)


if __name__ == "__main__":
    unittest.main()
