"""The extract-once cache attacked where its check and hold do not reach:
the folders above it, the sweep of its folder, a second launch from the
application, what the application itself writes, two applications in one
folder, and whatever stands in the cache's place. Each attack is done by
the test (offline), by the application (its own relaunch, its log), or by a
Windows-side program of the test's own (tests/tools/cache_attacker.cpp,
"above", so that share modes apply), and each failed on the launcher before
this change: the planted code ran, the user's folders were deleted, the
second instance failed, the caches were unpacked again or the start was
refused."""

import glob
import os
import random
import re
import shutil
import subprocess
import threading
import time
import unittest
import uuid

import harness
import test_cache
from test_cache import LOCAL

PRODUCT = "Attacked Product"
# Zeros: quick to pack and unpack, and hashed by every start's check for
# long enough that an attacker acts while it runs.
BIG_FILE = ("big.bin", bytes(128 << 20))
ATTEMPTS = 8
CONCURRENT = 30
# One start looks at this many of the application's names in its folder.
EXAMINED_PER_START = 64
LOOK_ALIKES = 3000


def pack(directory, app_dir, name, root, module="test_app.dll", extra=()):
    """A cache launcher name.exe of app_dir whose cache folder is
    {CACHE_DIR}\\root\\{PRODUCT}."""
    os.makedirs(directory, exist_ok=True)
    return test_cache.pack(directory, app_dir, module, name, root + "\\{PRODUCT}",
                           ["--product", PRODUCT] + list(extra))


def attacker(*arguments, wait=True):
    command = [harness.CONFIG["wine_run"], harness.CONFIG["cache_attacker"], "above"] + list(arguments)
    if not wait:
        return subprocess.Popen(command, env=harness.wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    return subprocess.run(command, env=harness.wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          timeout=120).stdout.decode().strip()


def in_background(function):
    """Starts function() on a thread; the returned callable waits for its result."""
    box = {}
    thread = threading.Thread(target=lambda: box.setdefault("result", function()))
    thread.start()

    def result():
        thread.join(timeout=180)
        return box.get("result")
    return result


def wait_for(path, launch, timeout=60):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.02)
    if not os.path.exists(path):
        raise AssertionError("%s never appeared: %r" % (path, launch()))


class CacheAttackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = harness.scratch("cache_attacks")
        cls.root = "onefile-test-attacks-%d" % os.getpid()
        cls.top = os.path.join(LOCAL, cls.root)
        cls.folder = os.path.join(cls.top, PRODUCT)
        read = lambda key: open(harness.CONFIG[key], "rb").read()
        cls.files = {"test_app.dll": read("test_app"), "file_holder.exe": read("file_holder"),
                     "plugin.dll": read("no_entry_app"), "sub\\data.txt": b"data"}
        cls.app_dir = harness.write_tree(os.path.join(cls.directory, "app"), cls.files)
        cls.exe = pack(os.path.join(cls.directory, "dll"), cls.app_dir, "tool", cls.root)
        with open(os.path.join(cls.directory, "planted.txt"), "wb") as f:
            f.write(b"planted\r\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def setUp(self):
        shutil.rmtree(self.top, ignore_errors=True)
        self.marks = os.path.join(self.directory, "marks", uuid.uuid4().hex)
        os.makedirs(self.marks)

    def mark(self, name):
        return os.path.join(self.marks, name)

    def first_start(self, exe=None):
        """Fills the cache; its directory (Unix path)."""
        result = harness.run(exe or self.exe, ["--print-dir"])
        self.assertEqual(result.code, 0, result)
        return harness.to_unix(result.value("module_dir")).rstrip("/")

    def assert_per_run(self, result, reason=None):
        """The start ran per run: its own directory below the temporary one,
        removed at its end, and the reason on the debugger channel."""
        self.assertEqual(result.code, 0, result)
        module_dir = harness.to_unix(result.value("module_dir")).rstrip("/")
        self.assertEqual(os.path.dirname(module_dir), harness.TEMP, result)
        self.assertFalse(os.path.exists(module_dir))
        if reason is not None:
            self.assertTrue(any(t.endswith("(%s): this start runs per run" % reason) for t in result.texts),
                            result.texts)

    # 1. A folder above renamed while the application runs: what it loads
    # later by name, or reads, would come from the attacker's folder.

    def test_a_folder_above_renamed_while_the_application_runs(self):
        with open(harness.CONFIG["test_program"], "rb") as f:
            program = f.read()
        with open(harness.CONFIG["program_helper"], "rb") as f:
            helper = f.read()
        go, ready = self.mark("go"), self.mark("ready")
        waits = ["--touch=" + harness.to_windows(ready), "--wait-for=" + harness.to_windows(go)]
        command_dir = harness.write_tree(os.path.join(self.directory, "command_app"),
                                         {"app.exe": program, "program_helper.dll": helper,
                                          "script.txt": b"genuine\r\n"})
        command = pack(os.path.join(self.directory, "command"), command_dir, "command", self.root, module="app.exe",
                       extra=["--command", '"{APP}\\app.exe" ' + " ".join('"%s"' % w for w in waits) +
                              ' "--read={APP}\\script.txt"'])
        runs = os.path.join(self.directory, "per_run", "runs")
        per_run = os.path.join(self.directory, "per_run", "per_run.exe")
        os.makedirs(runs, exist_ok=True)
        subprocess.run([harness.CONFIG["onefile"], "pack", self.app_dir, "--module", "test_app.dll", "-o", per_run,
                        "--template", "{PROGRAM_DIR}\\runs\\onefile_{PID}_{TIME}", "--level", "1", "--quiet",
                        "--execution-level", "asInvoker"], check=True)
        planted = harness.to_windows(harness.CONFIG["planted_app"])
        planted_text = harness.to_windows(os.path.join(self.directory, "planted.txt"))

        def in_cache(name, source):
            return lambda: (self.folder, "%s\\%s=%s" % (os.path.basename(self.cache), name, source))

        def in_run(name, source):
            run_dir = glob.glob(os.path.join(runs, "onefile_*"))[0]
            return runs, "%s\\%s=%s" % (os.path.basename(run_dir), name, source)

        # The runs folder a link to a folder deeper elsewhere: the folders
        # above where the link leads are on the way as much as the link.
        linked_above = os.path.join(self.directory, "per_run", "elsewhere", "deep")

        def through_link():
            shutil.rmtree(runs, ignore_errors=True)
            shutil.rmtree(os.path.dirname(linked_above), ignore_errors=True)
            os.makedirs(os.path.join(linked_above, "runs"))
            os.symlink(os.path.join(linked_above, "runs"), runs)

        def in_linked_run(name, source):
            run_dir = glob.glob(os.path.join(runs, "onefile_*"))[0]
            return linked_above, "runs\\%s\\%s=%s" % (os.path.basename(run_dir), name, source)

        def fill_cache(exe, args):
            def fill():
                first = in_background(lambda: harness.run(exe, args + ["--print-dir"], via_runner=True))
                wait_for(ready, first)
                open(go, "w").close()
                self.assertEqual(first().code, 0)
                self.cache = glob.glob(os.path.join(self.folder, "*-*"))[0]
            return fill

        def loaded_beside_the_module(result):
            self.assertEqual(result.value("load[plugin.dll]").lower(),
                             (result.value("module_dir") + "\\plugin.dll").lower(), result)

        rows = [
            ("a plugin the DLL form loads later by name", self.exe, waits + ["--load=plugin.dll"],
             fill_cache(self.exe, waits), in_cache("plugin.dll", planted), loaded_beside_the_module),
            ("the script a packed command reads later", command, [], fill_cache(command, []),
             in_cache("script.txt", planted_text), lambda r: self.assertEqual(r.value("read"), "genuine", r)),
            ("a plugin a per-run launch loads later by name", per_run, waits + ["--load=plugin.dll"], None,
             lambda: in_run("plugin.dll", planted), loaded_beside_the_module),
            ("a plugin a per-run launch through a linked folder loads later by name", per_run,
             waits + ["--load=plugin.dll"], through_link, lambda: in_linked_run("plugin.dll", planted),
             loaded_beside_the_module),
        ]
        for label, exe, args, fill, plant, check in rows:
            with self.subTest(label):
                shutil.rmtree(self.top, ignore_errors=True)
                if os.path.islink(runs):
                    os.remove(runs)
                shutil.rmtree(runs, ignore_errors=True)
                os.makedirs(runs)
                for mark in (go, ready):
                    if os.path.exists(mark):
                        os.remove(mark)
                if fill is not None:
                    fill()
                    for mark in (go, ready):
                        if os.path.exists(mark):
                            os.remove(mark)
                launch = in_background(lambda: harness.run(exe, args + ["--print-dir"], via_runner=True))
                wait_for(ready, launch)
                folder, planting = plant()
                report = attacker("now", harness.to_windows(folder), planting)
                open(go, "w").close()
                result = launch()
                self.assertNotIn(b"planted", result.stdout, (report, result))
                self.assertEqual(report, "above=rename:32", result)
                self.assertEqual(result.code, 0, result)
                check(result)
                shutil.rmtree(folder + ".aside", ignore_errors=True)

    # ...or while the start checks the cache: what the loader then resolves
    # (the module, or the program with its imports) is the attacker's.

    def test_a_folder_above_renamed_while_the_cache_is_checked(self):
        with open(harness.CONFIG["test_program"], "rb") as f:
            program = f.read()
        with open(harness.CONFIG["program_helper"], "rb") as f:
            helper = f.read()
        dll_dir = harness.write_tree(os.path.join(self.directory, "big_dll"), dict(self.files, **{
            "sub\\" + BIG_FILE[0]: BIG_FILE[1]}))
        program_dir = harness.write_tree(os.path.join(self.directory, "big_program"), {
            "app.exe": program, "program_helper.dll": helper, BIG_FILE[0]: BIG_FILE[1]})
        planted = harness.to_windows(harness.CONFIG["planted_app"])
        rows = [
            # The other files hard-linked beside it: the check that goes on
            # through the path finds them as they should be.
            ("run_code of a planted module", pack(os.path.join(self.directory, "big_dll_exe"), dll_dir, "big", self.root),
             "test_app.dll", lambda name: ["%s\\test_app.dll=%s" % (name, planted)] + [
                 "%s\\%s=link:%s\\%s" % (name, f, name, f) for f in list(self.files)[1:] + ["sub\\big.bin"]], []),
            # A hard link to the genuine program passes the check of its
            # image; its import comes from beside it.
            ("an import of the genuine program, hard-linked into a planted folder",
             pack(os.path.join(self.directory, "big_program_exe"), program_dir, "big_program", self.root,
                  module="app.exe"),
             "app.exe", lambda name: ["%s\\app.exe=link:%s\\app.exe" % (name, name),
                                      "%s\\program_helper.dll=%s" % (name, planted)], ["--print-helper"]),
        ]
        for label, exe, module, plants, args in rows:
            with self.subTest(label):
                outcomes = []
                for _ in range(ATTEMPTS):
                    shutil.rmtree(self.top, ignore_errors=True)
                    shutil.rmtree(self.folder + ".aside", ignore_errors=True)
                    cache = self.first_start(exe) if module == "test_app.dll" else None
                    if cache is None:
                        first = harness.run(exe, ["--print-dir"], via_runner=True)
                        self.assertEqual(first.code, 0, first)
                        cache = harness.to_unix(first.value("program_dir")).rstrip("/")
                    name = os.path.basename(cache)
                    watcher = attacker("held:" + harness.to_windows(os.path.join(cache, module)),
                                       harness.to_windows(self.folder), *plants(name), wait=False)
                    self.assertEqual(watcher.stdout.readline().strip(), b"ready")
                    result = harness.run(exe, ["--print-dir"] + args, via_runner=module == "app.exe")
                    report = watcher.communicate(timeout=60)[0].decode().strip()
                    print("%s: %s, exit code %d" % (label, report, result.code))
                    self.assertNotIn(b"planted", result.stdout, (report, result))
                    self.assertEqual(result.code, 0, result)
                    if report == "above=timeout":
                        outcomes.append("the check was over before the attacker looked")
                        continue
                    self.assertEqual(report, "above=rename:32", result)
                    outcomes.append("refused by the system")
                    break
                self.assertIn("refused by the system", outcomes)
        shutil.rmtree(self.folder + ".aside", ignore_errors=True)

    # 2. A link at the folder: the sweep would delete in the folder it leads to.

    def test_a_link_in_the_folders_place_deletes_nothing(self):
        cache = self.first_start()
        # The application's names as the launcher writes them: its key (if
        # any), an identity, the mark.
        key = re.fullmatch(r"(.*?)[0-9a-f]{32}(-admin)?", os.path.basename(cache)).group(1)
        victim = os.path.join(self.directory, "user_folder")
        shutil.rmtree(victim, ignore_errors=True)
        names = {"0123456789abcdef0123456789abcdef": 0o700, "%032x-profile" % random.getrandbits(128): 0o750,
                 "%040x" % random.getrandbits(160): 0o770, key + "%032x" % random.getrandbits(128): 0o750,
                 key + "%032x-admin.new1_2" % random.getrandbits(128): 0o750}
        for name, mode in names.items():
            harness.write_tree(os.path.join(victim, name), {"keep.txt": b"the user's"})
            os.chmod(os.path.join(victim, name), mode)
        before = harness.entries_below(victim)
        shutil.rmtree(self.folder)
        os.symlink(victim, self.folder)
        try:
            for attempt in range(2):
                result = harness.run(self.exe, ["--print-dir"], debug=True)
                self.assert_per_run(result, "cache: a link on the way to its folder")
            self.assertEqual(harness.entries_below(victim), before)
        finally:
            os.unlink(self.folder)

    # 3. The DLL form's application starts its launcher again.

    def test_the_application_starts_its_launcher_again(self):
        cache = self.first_start()
        for how in ("--relaunch", "--relaunch=argv0"):
            with self.subTest(how):
                result = harness.run(self.exe, ["--print-dir", how])
                self.assertEqual(result.code, 0, result)
                self.assertEqual(result.value("relaunch_exit"), "0", result)
                # The second instance runs as the first: from the cache.
                dirs = [line.split("=", 1)[1] for line in result.lines() if line.startswith("module_dir=")]
                self.assertEqual([harness.to_unix(d).rstrip("/") for d in dirs], [cache, cache], result)

    # 4. An application that writes beside itself (a log, notes).

    def test_an_application_that_writes_beside_itself(self):
        cache = self.first_start()
        module = os.stat(os.path.join(cache, "test_app.dll"))
        go, ready = self.mark("go"), self.mark("ready")
        first = in_background(lambda: harness.run(self.exe, [
            "--write-read=notes.txt", "--keep-open=app.log", "--touch=" + harness.to_windows(ready),
            "--wait-for=" + harness.to_windows(go), "--print-dir"]))
        wait_for(ready, first)
        # While it runs, and holds its log: a second start runs per run.
        second = harness.run(self.exe, ["--print-dir"], debug=True)
        self.assert_per_run(second, "cache: other entries")
        open(go, "w").close()
        self.assertEqual(first().code, 0)
        # Once it has ended, what it left goes and the cache is used as it is.
        third = harness.run(self.exe, ["--print-dir"])
        self.assertEqual(third.code, 0, third)
        self.assertEqual(harness.to_unix(third.value("module_dir")).rstrip("/"), cache, third)
        self.assertEqual(harness.file_tree(cache), self.files)
        self.assertEqual(os.stat(os.path.join(cache, "test_app.dll")).st_ino, module.st_ino,
                         "the cache was unpacked again")

    # 5. Two applications with one product name (a suite).

    def test_two_applications_with_one_product_name(self):
        other_files = dict(self.files, **{"sub\\data.txt": b"the other tool"})
        other_dir = harness.write_tree(os.path.join(self.directory, "other_app"), other_files)
        other = pack(os.path.join(self.directory, "other"), other_dir, "other_tool", self.root)
        caches = {self.exe: self.first_start(self.exe), other: self.first_start(other)}
        modules = {exe: os.stat(os.path.join(cache, "test_app.dll")).st_ino for exe, cache in caches.items()}
        for exe in (self.exe, other, self.exe, other):
            result = harness.run(exe, ["--print-dir"])
            self.assertEqual(result.code, 0, result)
            self.assertEqual(harness.to_unix(result.value("module_dir")).rstrip("/"), caches[exe], result)
            for each, cache in caches.items():
                self.assertEqual(os.stat(os.path.join(cache, "test_app.dll")).st_ino, modules[each],
                                 "%s's cache was unpacked again" % os.path.basename(each))
        self.assertEqual(harness.file_tree(caches[other]), other_files)

    # 7. Folders named as the application's caches crowd the folder: an old
    # version's cache among them must still go.

    def test_look_alikes_do_not_keep_an_old_version_forever(self):
        old_dir = harness.write_tree(os.path.join(self.directory, "old_app"),
                                     dict(self.files, **{"sub\\data.txt": b"version one"}))
        old = pack(os.path.join(self.directory, "old"), old_dir, "tool", self.root)
        old_cache = self.first_start(old)
        # The application's names as the launcher writes them: its key (if
        # any), an identity, the mark.
        prefix, _, mark = re.fullmatch(r"(.*?)([0-9a-f]{32})(-admin)?", os.path.basename(old_cache)).groups()
        rng = random.Random(35)
        for _ in range(LOOK_ALIKES):
            look_alike = os.path.join(self.folder, prefix + "%032x" % rng.getrandbits(128) + (mark or ""))
            os.mkdir(look_alike)
            os.chmod(look_alike, 0o755)  # not the launcher's rights: never deleted
        bound = LOOK_ALIKES // EXAMINED_PER_START + 2
        for start in range(bound):
            result = harness.run(self.exe, ["--print-dir"])
            self.assertEqual(result.code, 0, result)
            if not os.path.exists(old_cache):
                break
        print("the old version's cache went at start %d of at most %d" % (start + 1, bound))
        self.assertFalse(os.path.exists(old_cache))
        self.assertEqual(len(glob.glob(os.path.join(self.folder, prefix + "*"))), LOOK_ALIKES + 1)

    # The sweep's own note beside the caches: a link planted under its name
    # is replaced, never written through.

    def test_a_link_at_the_sweeps_note_is_not_written_through(self):
        cache = self.first_start()
        key = re.fullmatch(r"(.*?)[0-9a-f]{32}(-admin)?", os.path.basename(cache)).group(1)
        victim = os.path.join(self.directory, "users_file.txt")
        with open(victim, "wb") as f:
            f.write(b"the user's own")
        note = os.path.join(self.folder, key[:-1] + ".sweep")
        if os.path.lexists(note):
            os.remove(note)
        os.symlink(victim, note)
        for attempt in range(2):
            result = harness.run(self.exe, ["--print-dir"])
            self.assertEqual(harness.to_unix(result.value("module_dir")).rstrip("/"), cache, result)
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"the user's own")
        self.assertFalse(os.path.islink(note))
        self.assertEqual(os.path.getsize(note), 0, "the note says nothing is left to sweep")

    # A start killed between writing the note's copy and renaming it over
    # the note leaves the copy: the sweep removes those that no live start
    # is writing, never through a link.

    def test_copies_of_the_note_that_killed_starts_left_are_removed(self):
        cache = self.first_start()
        key = re.fullmatch(r"(.*?)[0-9a-f]{32}(-admin)?", os.path.basename(cache)).group(1)[:-1]
        victim = os.path.join(self.directory, "users_other_file.txt")
        harness.write(victim, b"the user's own")
        # Identifiers no process has; the time a run's clock would give.
        stale = [os.path.join(self.folder, "%s.sweep~%d_%d" % (key, pid, 133809912345678901))
                 for pid in (4294967295, 4294967291)]
        for path in stale:
            harness.write(path, "-".encode("utf-16-le"))
        link = os.path.join(self.folder, "%s.sweep~4294967287_133809912345678901" % key)
        os.symlink(victim, link)
        result = harness.run(self.exe, ["--print-dir"])
        self.assertEqual(harness.to_unix(result.value("module_dir")).rstrip("/"), cache, result)
        self.assertEqual([p for p in stale if os.path.exists(p)], [])
        self.assertEqual(harness.read(victim), b"the user's own")
        os.remove(link)

    # 8. A link in the cache's place met by many first starts at once.

    def test_a_link_in_the_caches_place_on_first_starts_at_once(self):
        cache = self.first_start()
        shutil.rmtree(cache)
        os.symlink(os.path.join(self.directory, "nothing_there"), cache)
        try:
            results = harness.parallel(lambda i: harness.run(self.exe, ["--print-dir"], debug=i == 0, timeout=240),
                                       range(CONCURRENT), workers=CONCURRENT)
            for i, result in enumerate(results):
                self.assert_per_run(result, "cache: cannot be moved into place" if i == 0 else None)
            # Nothing of the first starts' private directories is left.
            self.assertEqual([n for n in os.listdir(self.folder) if not n.endswith(".sweep")],
                             [os.path.basename(cache)])
            self.assertTrue(os.path.islink(cache))
        finally:
            os.unlink(cache)


if __name__ == "__main__":
    unittest.main()
