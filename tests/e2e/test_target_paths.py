"""Target paths that are not plain absolute paths, placeholders that yield
nothing, the first argument the two roles expand, names the file system
treats specially, and system texts with inserts.

A template whose path the system reads differently from how it is written
(a trailing dot, a relative path, a forward slash, a relative first
argument) is made a full path once: the run unpacks there, the child loads
from there, and the clean-up leaves nothing. start_as.exe (a program of the
tests') starts a launcher under a first argument of its choosing, as any
process can."""

import os
import shutil
import subprocess
import unittest

import harness
from harness import text_mode, parallel, file_tree
import payloads
from live_run import SENTINELS, guarded_directory, sentinels_left

DECODE = "Error, couldn't decode attached data."


def start_as(exe, first, args, cwd, start):
    """Runs exe with `first` as its first argument, from cwd."""
    command = [harness.CONFIG["wine_run"], harness.CONFIG["start_as"], harness.to_windows(exe), first] + list(args)
    p = subprocess.run(command, env=harness.wine_env({"QUARLE_ONEFILE_START": start}), cwd=cwd,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
    return harness.Result(p.returncode, p.stdout, p.stderr, start, 0)


class TemplatePathsTest(unittest.TestCase):
    def test_unpacked_loaded_and_deleted_at_the_full_path(self):
        scratch = harness.scratch("target_paths")
        payload = payloads.payload(harness.app_payload([("sub\\data.txt", b"data")]))
        # (label, template, first argument or None, the directory it must name)
        rows = [
            ("trailing dot", "{TEMP}\\dot_{TIME}.", None, lambda cwd, s: os.path.join(harness.TEMP, "dot_" + s)),
            ("relative", "rel_{TIME}", None, lambda cwd, s: os.path.join(cwd, "rel_" + s)),
            ("forward slash", "{TEMP}/fs_{TIME}", None, lambda cwd, s: os.path.join(harness.TEMP, "fs_" + s)),
            # The child's own first argument is its module path: it must
            # expand the parent's, or it loads from another directory.
            ("{PROGRAM_BASE} of a relative first argument", "{PROGRAM_BASE}_{TIME}", "alias",
             lambda cwd, s: os.path.join(cwd, "alias_" + s)),
        ]

        def launch(row):
            label, template, first, expected = row
            name = "p%d" % rows.index(row)
            exe = harness.link_launcher(scratch, payload, name=name, template=template)
            cwd = guarded_directory(os.path.join(scratch, name))
            start = harness.new_start()
            args = ["--print-dir"]
            if first is None:
                result = harness.run(exe, args, cwd=cwd, start=start)
            else:
                result = start_as(exe, first, args, cwd, start)
            return result, expected(cwd, start), cwd

        for (label, _, _, _), (result, expected, cwd) in zip(rows, parallel(launch, rows)):
            with self.subTest(label):
                self.addCleanup(shutil.rmtree, expected, True)
                self.assertEqual((result.code, result.stderr), (0, b""), result)
                self.assertEqual(result.value("module_dir").lower(), harness.to_windows(expected).lower())
                self.assertFalse(os.path.exists(expected), file_tree(expected) if os.path.isdir(expected) else None)
                self.assertEqual(sentinels_left(cwd), SENTINELS)


class ExistingFolderTest(unittest.TestCase):
    """A template whose result is a folder that is there already: a
    placeholder's own folder or one above it. Under Wine a folder of mode
    0750 passes for a leftover of the launcher's own, so a launch emptied
    it, unpacked into it and deleted it. onefile pack refuses the first three
    templates; linked with them, and with the fourth, whose value names the
    folder above, the launcher's expansion fails and the folder keeps its
    files. The launches are started under a first argument in that folder,
    which {PROGRAM_DIR} and {PROGRAM_BASE} are made of."""

    def test_the_folder_keeps_its_files(self):
        scratch = harness.scratch("existing_folder")
        payload = payloads.payload(harness.app_payload())
        # (label, template, company, first argument below the folder)
        rows = [
            ("the folder of {PROGRAM_DIR}", "{PROGRAM_DIR}", "Co", "tool.exe"),
            ("a component '..'", "{PROGRAM_DIR}\\x\\..", "Co", "tool.exe"),
            ("a text of '..'", "{PROGRAM_DIR}\\{COMPANY}", "..", "sub\\tool.exe"),
            ("{PROGRAM_BASE} of the folder itself", "{PROGRAM_BASE}", "Co", "sub\\.."),
        ]

        def launch(row):
            label, template, company, first = row
            top = os.path.join(scratch, "r%d" % rows.index(row))
            folder = os.path.join(top, "folder")
            os.makedirs(os.path.join(folder, "sub"))
            for directory in (folder, os.path.join(folder, "sub")):
                os.chmod(directory, 0o750)
                with open(os.path.join(directory, "keep.txt"), "w") as f:
                    f.write("keep")
            exe = harness.link_launcher(top, payload, template=template, company=company, link=True)
            before = file_tree(folder)
            result = start_as(exe, harness.to_windows(folder) + "\\" + first, ["--print-dir"], top,
                              harness.new_start())
            return result, before, file_tree(folder)

        for (label, template, _, _), (result, before, after) in zip(rows, parallel(launch, rows)):
            with self.subTest(label):
                self.assertEqual((result.code, result.stdout, result.stderr),
                                 (harness.ABORT_STATUS, b"",
                                  text_mode("Error, couldn't runtime expand spec '%s'.\n" % template)))
                self.assertEqual(after, before)


class PlaceholderYieldsNothingTest(unittest.TestCase):
    def test_empty_values_fail_the_expansion(self):
        # "{CACHE_DIR}\{COMPANY}\{PRODUCT}" with empty texts would name the
        # whole local application data folder, to be unpacked into and
        # deleted; "{PROGRAM_DIR}" of "\tool.exe" the root of the drive.
        scratch = harness.scratch("target_empty")
        payload = payloads.payload(harness.app_payload())
        # onefile pack refuses such settings; linked with them, the
        # launcher's own refusal shows.
        cache = harness.link_launcher(scratch, payload, name="cache", template="{CACHE_DIR}\\{COMPANY}\\{PRODUCT}",
                                      company="", product="", link=True)
        root = harness.link_launcher(scratch, payload, name="root", template="{PROGRAM_DIR}\\r_{TIME}")
        cache_dir = os.path.join(harness.PREFIX, "drive_c", "users", os.path.basename(os.path.dirname(harness.TEMP)),
                                 "AppData", "Local")
        # The cache test makes and removes folders of its own there at the
        # same time; everything else must stay as it was.
        def listing():
            return sorted(n for n in os.listdir(cache_dir) if not n.startswith("onefile-test-cache-"))
        before = listing()
        cwd = guarded_directory(scratch)
        start = harness.new_start()
        results = [harness.run(cache, ["--print-dir"], cwd=cwd),
                   start_as(root, "\\root.exe", ["--print-dir"], cwd, start)]
        messages = ["{CACHE_DIR}\\{COMPANY}\\{PRODUCT}", "{PROGRAM_DIR}\\r_{TIME}"]
        for message, result in zip(messages, results):
            with self.subTest(message):
                self.assertEqual((result.code, result.stdout, result.stderr),
                                 (harness.ABORT_STATUS, b"",
                                  text_mode("Error, couldn't runtime expand spec '%s'.\n" % message)))
        self.assertEqual(listing(), before)
        self.assertFalse(os.path.exists("/r_" + start))
        self.assertEqual(sentinels_left(cwd), SENTINELS)


class SpecialNamesTest(unittest.TestCase):
    def test_device_stream_and_trailing_names_are_damaged_data(self):
        scratch = harness.scratch("target_names")
        first = [("first.txt", b"1")]
        names = ["NUL", "nul.txt", "sub\\CON", "aux .log", "COM1", "lpt9.bin", "a:b", "data.txt::$DATA",
                 "x.", "y ", "dir.\\f.txt"]
        exes = [harness.link_launcher(scratch, payloads.payload(payloads.entries(first + [(n, b"E"), ("z", b"z")])),
                                      name="n%d" % i) for i, n in enumerate(names)]
        for name, result in zip(names, parallel(harness.run, exes)):
            with self.subTest(name):
                dirs = result.target_dirs()
                left = file_tree(dirs[0]) if dirs else None
                for d in dirs:
                    shutil.rmtree(d)
                self.assertEqual((result.code, result.stdout, result.stderr), (2, text_mode(DECODE + "\n"), b""))
                # Nothing written for it or after it.
                self.assertEqual(left, {"first.txt": b"1"})


class SystemTextTest(unittest.TestCase):
    def test_system_text_without_inserts(self):
        # Loading a first file that is no DLL fails with error 193, whose
        # text carries an insert ("Bad EXE format for %1.").
        scratch = harness.scratch("target_system_text")
        exe = harness.link_launcher(scratch, payloads.payload(payloads.entries([("bad.dll", b"not a DLL" * 20)])))
        result = harness.run(exe)
        self.assertEqual(result.code, 2, result)
        self.assertTrue(result.stderr.startswith(b"Error, load DLL. ([Error 193] "), result)
        self.assertNotIn(b"%", result.stderr, result)


if __name__ == "__main__":
    unittest.main()
