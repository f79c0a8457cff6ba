"""The extract-once cache (onefile pack --cache): the first start unpacks
into a private directory and moves it into place; later starts check every
file against the launcher's own list and run from the cache. Each attack is
done by the test (offline) or by a Windows-side program of its own
(tests/tools/cache_attacker.cpp, so that share modes apply), and the
planted module never runs."""

import getpass
import glob
import os
import random
import re
import shutil
import signal
import subprocess
import threading
import time
import unittest
import uuid

import harness
import launcher_image
from live_run import LiveRun
from processes import processes_with

LOCAL = os.path.join(harness.PREFIX, "drive_c", "users", getpass.getuser(), "AppData", "Local")
CONCURRENT = 50
KILL_POINTS = 10


def pack(directory, app_dir, module, name, folder, extra=()):
    """A cache launcher of app_dir whose cache folder is {CACHE_DIR}\\folder."""
    exe = os.path.join(directory, name + ".exe")
    subprocess.run([harness.CONFIG["onefile"], "pack", app_dir, "--module", module, "-o", exe, "--cache",
                    "--template", "{CACHE_DIR}\\" + folder, "--level", "1", "--quiet",
                    "--execution-level", "asInvoker"] + list(extra), check=True)
    return exe


def relinked(directory, packed, name, extra_link):
    """A launcher linked again from the packed launcher's payload, settings
    and cache list, with extra_link (a test's seam or wrapper) before the
    library."""
    resources = launcher_image.Image(harness.read(packed)).resources()
    rcdata = {ident: data for (kind, ident, _), data in resources.items() if kind == launcher_image.RT_RCDATA}
    cache_list = os.path.join(directory, name + ".cache_list")
    harness.write(cache_list, rcdata[29])
    return harness.link_launcher(directory, rcdata[27], name=name, link=True, settings=rcdata[28],
                                 resources=[(29, cache_list)], extra_link=extra_link)


class CacheTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = harness.scratch("cache")
        cls.folder_name = "onefile-test-cache-%d" % os.getpid()
        cls.folder = os.path.join(LOCAL, cls.folder_name)
        with open(harness.CONFIG["test_app"], "rb") as f:
            module = f.read()
        with open(harness.CONFIG["file_holder"], "rb") as f:
            holder = f.read()
        with open(harness.CONFIG["planted_app"], "rb") as f:
            cls.planted = f.read()
        # big.bin: three pieces of the content digest, hashed on several threads.
        cls.files = {"test_app.dll": module, "file_holder.exe": holder, "sub\\data.txt": b"data " * 100,
                     "sub\\deeper\\more.txt": b"more", "sub\\big.bin": random.Random(5).randbytes((5 << 19) + 7)}
        cls.app_dir = os.path.join(cls.directory, "app")
        harness.write_tree(cls.app_dir, cls.files)
        cls.exe = pack(cls.directory, cls.app_dir, "test_app.dll", "cached", cls.folder_name)
        # The same launcher as an unelevated start sees itself (Wine's token
        # counts as elevated): its cache's rights are not checked.
        cls.unelevated = relinked(cls.directory, cls.exe, "unelevated",
                                  [harness.test_object(cls.directory, "unelevated_token.cpp"),
                                   "-Wl,--wrap=NtQueryInformationToken"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def reset(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def entries(self, folder=None):
        """The folder's entries but the sweep's note ("<key>.sweep")."""
        folder = folder or self.folder
        return sorted(n for n in os.listdir(folder) if not n.endswith(".sweep")) if os.path.isdir(folder) else []

    def cache_dir(self):
        """The one cache directory (an identity, and under Wine, whose token
        counts as elevated, the mark); None when there is none."""
        found = [n for n in self.entries() if re.fullmatch(r"[0-9a-f]{16}-[0-9a-f]{32}(-admin)?", n)]
        self.assertLessEqual(len(found), 1, found)
        return os.path.join(self.folder, found[0]) if found else None

    def assert_ran_from_cache(self, result, files=None):
        self.assertNotIn(b"planted=1", result.stdout, result)
        self.assertEqual(result.code, 0, result)
        cache = self.cache_dir()
        self.assertIsNotNone(cache, result)
        self.assertEqual(harness.to_unix(result.value("module_dir")).rstrip("/"), cache, result)
        self.assertEqual(harness.file_tree(cache), files or self.files)
        self.assertFalse(os.path.islink(cache))
        return cache

    def test_first_start_then_later_starts(self):
        self.reset()
        for attempt in range(2):
            result = harness.run(self.exe, ["--print-dir", "--print-env", "--print-args", "one", "two words",
                                            "--exit=7"])
            self.assertEqual(result.code, 7, result)
            self.assertEqual(harness.to_unix(result.value("module_dir")).rstrip("/"), self.cache_dir())
            self.assertEqual(result.value("arg[0]"), harness.to_windows(self.exe), result)
            self.assertEqual(result.value("arg[5]"), "two words", result)
            self.assertEqual(result.value("QUARLE_ONEFILE_DIRECTORY"), harness.to_windows(self.directory))
            # One directory: nothing of the first start's private one is left.
            self.assertEqual(self.entries(), [os.path.basename(self.cache_dir())])
            self.assertEqual(harness.file_tree(self.cache_dir()), self.files)
        verified = subprocess.run([harness.CONFIG["onefile"], "verify", self.exe], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, check=True)
        self.assertIn(b"unpack: cache\n", verified.stdout)
        self.assertIn(b"cache file list verified", verified.stderr)
        listed = subprocess.run([harness.CONFIG["onefile"], "list", self.exe], stdout=subprocess.PIPE,
                                check=True).stdout.decode().splitlines()
        self.assertEqual(listed[0], "%d\t%s\ttest_app.dll" % (len(self.files["test_app.dll"]),
                                                             harness.digest(self.files["test_app.dll"])))
        big = self.files["sub\\big.bin"]
        self.assertIn("%d\t%s\tsub\\big.bin" % (len(big), harness.content_digest(big)), listed)

    def test_pack_refusals(self):
        """--cache needs the files themselves, and a folder that is one for
        every run; no output is left."""
        out = os.path.join(self.directory, "refused.exe")
        payload = os.path.join(self.directory, "ready.payload")
        with open(payload, "wb") as f:
            f.write(b"ZEV")
        rows = [("a ready payload", ["--payload-file", payload, "--cache"], "--cache needs APP_DIR"),
                ("{PID} in the folder", [self.app_dir, "--module", "test_app.dll", "--cache", "--template",
                                         "{CACHE_DIR}\\x_{PID}"], "cannot hold {PID} or {TIME}"),
                ("{TIME} in the folder", [self.app_dir, "--module", "test_app.dll", "--cache", "--template",
                                          "{TEMP}\\x{time}"], "cannot hold {PID} or {TIME}")]
        for label, arguments, message in rows:
            with self.subTest(label):
                result = subprocess.run([harness.CONFIG["onefile"], "pack", "-o", out, "--quiet"] + arguments,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(result.returncode, 1, result)
                self.assertIn(message, result.stderr.decode())
                self.assertFalse(os.path.exists(out))

    def test_program_form(self):
        with open(harness.CONFIG["test_program"], "rb") as f:
            program = f.read()
        with open(harness.CONFIG["program_helper"], "rb") as f:
            helper = f.read()
        files = {"app.exe": program, "program_helper.dll": helper}
        app_dir = os.path.join(self.directory, "program")
        harness.write_tree(app_dir, files)
        folder = self.folder_name + "-program"
        exe = pack(self.directory, app_dir, "app.exe", "cached_program", folder)
        try:
            for attempt in range(2):
                result = harness.run(exe, ["--print-dir", "--print-helper", "--exit=0xC0000135"], via_runner=True)
                self.assertEqual(result.code, 0xC0000135, result)
                cache = os.path.dirname(harness.to_unix(result.value("helper")))
                self.assertEqual(harness.to_unix(result.value("program_dir")).rstrip("/"), cache)
                self.assertEqual(os.path.dirname(cache), os.path.join(LOCAL, folder))
                self.assertEqual(harness.file_tree(cache), files)
        finally:
            shutil.rmtree(os.path.join(LOCAL, folder), ignore_errors=True)

    def test_each_attack_on_a_cache_at_rest_is_caught(self):
        victim = os.path.join(self.directory, "victim")

        def change_in_place(cache):
            size = len(self.files["test_app.dll"])
            self.assertLess(len(self.planted), size)
            with open(os.path.join(cache, "test_app.dll"), "r+b") as f:
                f.write(self.planted + b"\0" * (size - len(self.planted)))

        def replace(cache):
            with open(os.path.join(cache, "new.dll"), "wb") as f:
                f.write(self.planted)
            os.replace(os.path.join(cache, "new.dll"), os.path.join(cache, "test_app.dll"))

        def change_a_later_piece(cache):
            with open(os.path.join(cache, "sub", "big.bin"), "r+b") as f:
                f.seek((2 << 20) + 3)
                f.write(bytes([self.files["sub\\big.bin"][(2 << 20) + 3] ^ 1]))

        def swap_two_pieces(cache):
            content = self.files["sub\\big.bin"]
            piece = 1 << 20
            with open(os.path.join(cache, "sub", "big.bin"), "wb") as f:
                f.write(content[piece:2 * piece] + content[:piece] + content[2 * piece:])

        def truncate(cache):
            os.truncate(os.path.join(cache, "sub", "data.txt"), 3)

        def delete(cache):
            os.remove(os.path.join(cache, "file_holder.exe"))

        def extra_dll(cache):
            with open(os.path.join(cache, "version.dll"), "wb") as f:
                f.write(self.planted)

        def extra_below(cache):
            with open(os.path.join(cache, "sub", "deeper", "plugin.dll"), "wb") as f:
                f.write(self.planted)

        def directory_link(cache):
            shutil.rmtree(victim, ignore_errors=True)
            shutil.move(os.path.join(cache, "sub"), victim)
            os.symlink(victim, os.path.join(cache, "sub"))

        def windows_side(cache):
            # Against a cache nobody holds, every step of the attacker works.
            result = subprocess.run([harness.CONFIG["wine_run"], harness.CONFIG["cache_attacker"], "now",
                                     harness.to_windows(cache), "test_app.dll",
                                     harness.to_windows(harness.CONFIG["planted_app"]), "sub\\data.txt"],
                                    env=harness.wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    timeout=60)
            self.assertEqual(result.stdout.split(), [b"write=0", b"rename=0", b"delete=0", b"dir_rename=0"])

        rows = [("module changed in place, same size", change_in_place), ("module replaced", replace),
                ("one byte changed in a big file's last piece", change_a_later_piece),
                ("two pieces of a big file swapped", swap_two_pieces),
                ("data file truncated", truncate), ("file deleted", delete),
                ("extra DLL beside the module", extra_dll), ("extra DLL in a sub-directory", extra_below),
                ("sub-directory swapped for a link", directory_link),
                ("Windows-side writes, renames and deletes", windows_side)]
        for label, attack in rows:
            with self.subTest(label):
                self.reset()
                self.assert_ran_from_cache(harness.run(self.exe, ["--print-dir"]))
                attack(self.cache_dir())
                result = harness.run(self.exe, ["--print-dir", "--load=version.dll"])
                cache = self.assert_ran_from_cache(result)
                # The system's own, not one planted beside the module.
                loaded = result.value("load[version.dll]")
                self.assertTrue(loaded and not harness.to_unix(loaded).startswith(cache), result)
        # What the link led to is untouched.
        self.assertEqual(harness.file_tree(victim), {"data.txt": self.files["sub\\data.txt"],
                                                     "big.bin": self.files["sub\\big.bin"],
                                                     "deeper\\more.txt": b"more"})
        self.reset()

    def test_a_cache_that_cannot_be_put_aside_makes_the_start_run_per_run(self):
        """A link in the cache directory's place (to a folder, or to nothing),
        a directory with other rights (an elevated launch's cache must bear
        its own) and a plain file at its name: none is used, deleted or
        written; the start runs per run, says why on the debugger channel,
        and so does the next one (before, each start was refused). The link
        leads to a folder of the user's that holds the cache's files and
        files of the user's own, which the check must never take for what
        an application left in its cache (an unelevated start, whose rights
        are not checked, deleted them before)."""
        victim = os.path.join(self.directory, "victim_cache")

        def link(cache):
            shutil.rmtree(victim, ignore_errors=True)
            shutil.move(cache, victim)
            with open(os.path.join(victim, "test_app.dll"), "wb") as f:
                f.write(self.planted)
            harness.write_tree(victim, {"notes.txt": b"the user's", "sub\\photo.jpg": b"the user's too"})
            os.symlink(victim, cache)
            return victim

        def dangling_link(cache):
            shutil.rmtree(cache)
            os.symlink(os.path.join(self.directory, "nothing_there"), cache)
            return None

        def other_rights(cache):
            with open(os.path.join(cache, "test_app.dll"), "wb") as f:
                f.write(self.planted)
            os.chmod(cache, 0o755)
            return cache

        def plain_file(cache):
            shutil.rmtree(cache)
            with open(cache, "wb") as f:
                f.write(self.planted)
            return None

        rows = (("a link", link), ("a link to nothing", dangling_link), ("other rights", other_rights),
                ("a plain file", plain_file))
        launchers = (("elevated", self.exe), ("unelevated", self.unelevated))
        for (label, attack), (start, exe) in ((row, launcher) for launcher in launchers for row in rows):
            with self.subTest(label, start=start):
                self.reset()
                self.assert_ran_from_cache(harness.run(exe, ["--print-dir"]))
                cache = self.cache_dir()
                kept = attack(cache)
                before = harness.file_tree(kept) if kept else None
                planted_before = os.lstat(cache)
                for attempt in range(2):
                    result = harness.run(exe, ["--print-dir"], debug=True)
                    self.assertNotIn(b"planted=1", result.stdout, result)
                    self.assertEqual((result.code, result.stderr), (0, b""), result)
                    self.assertTrue(any(t.startswith("cache directory '%s' not used (" % harness.to_windows(cache))
                                        and t.endswith("): this start runs per run") for t in result.texts),
                                    result.texts)
                    module_dir = harness.to_unix(result.value("module_dir")).rstrip("/")
                    self.assertEqual(os.path.dirname(module_dir), harness.TEMP, result)
                    self.assertFalse(os.path.exists(module_dir), "the per-run directory stayed")
                if kept:
                    self.assertEqual(harness.file_tree(kept), before)
                self.assertEqual(os.lstat(cache).st_ino, planted_before.st_ino)
                if os.path.islink(cache) or os.path.isfile(cache):
                    os.unlink(cache)
        self.reset()

    def test_a_list_that_disagrees_with_the_payload_is_refused(self):
        """A launcher whose file list names another digest than its payload
        gives (damaged after packing): every cache it makes fails its check,
        so it refuses to run rather than run unchecked files, names the cache
        in its message and leaves nothing of it."""
        with open(self.exe, "rb") as f:
            image = bytearray(f.read())
        # The resource comes last in the image (the code holds the magic too).
        at = image.rindex(b"OFCL")
        # The first file's digest: directories come first, "sub" (56 bytes)
        # and "sub\\deeper" (72 bytes), then test_app.dll's entry.
        self.assertEqual(image[at + 48 + 56 + 72 + 48:at + 48 + 56 + 72 + 48 + 24],
                         "test_app.dll".encode("utf-16-le"))
        image[at + 48 + 56 + 72 + 8] ^= 1
        damaged = os.path.join(self.directory, "damaged_list.exe")
        with open(damaged, "wb") as f:
            f.write(image)
        self.reset()
        result = harness.run(damaged, ["--print-dir"])
        self.assertEqual(result.code, 2, result)
        self.assertRegex(result.stderr.decode(), r"^Error, cache directory '.*' fails its check and cannot be made "
                                                 r"again\.\r\n$")
        self.assertIsNone(result.value("module_dir"))
        # What the start made goes again: no cache that fails, no private directory.
        self.assertEqual(self.entries(), [])
        verified = subprocess.run([harness.CONFIG["onefile"], "verify", damaged], stderr=subprocess.PIPE)
        self.assertEqual(verified.returncode, 1)
        self.reset()

    def test_changes_while_the_application_runs_are_refused(self):
        self.reset()
        self.assert_ran_from_cache(harness.run(self.exe, ["--print-dir"]))
        cache = self.cache_dir()
        attacker = subprocess.Popen([harness.CONFIG["wine_run"], harness.CONFIG["cache_attacker"], "wait",
                                     harness.to_windows(cache), "test_app.dll",
                                     harness.to_windows(harness.CONFIG["planted_app"]), "sub\\data.txt"],
                                    env=harness.wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        try:
            result = harness.run(self.exe, ["--print-dir", "--sleep=3000"])
            steps = attacker.communicate(timeout=60)[0].split()
        finally:
            if attacker.poll() is None:
                attacker.kill()
        self.assertEqual(steps, [b"write=32", b"rename=32", b"delete=32", b"dir_rename=32"], result)
        self.assert_ran_from_cache(result)
        self.assert_ran_from_cache(harness.run(self.exe, ["--print-dir"]))

    def test_a_start_gone_per_run_holds_nothing_of_the_cache(self):
        """A start whose cache passed its check but whose path then leads
        elsewhere runs per run; while it runs, another start can still put
        that cache aside when it fails (a file changed) and make it again
        (before, the first start kept every file of it held and the cache
        stayed as it was, failing every later start), and the cache's folder
        can be renamed (before, the start kept the folders of its way
        held)."""
        self.reset()
        exe = relinked(self.directory, self.exe, "elsewhere",
                       [harness.test_object(self.directory, "path_elsewhere.cpp"),
                        "-Wl,--wrap=_Z14chain_leads_toPK15directory_chainPKwPv"])
        made = harness.run(exe, ["--print-dir"])
        self.assertEqual(made.code, 0, made)
        cache = self.cache_dir()
        self.assertEqual(harness.file_tree(cache), self.files)
        first = LiveRun(exe, ["--print-dir", "--wait-stdin"])
        try:
            self.assertEqual(os.path.dirname(harness.to_unix(first.wait_for("module_dir")).rstrip("/")),
                             harness.TEMP)
            with open(os.path.join(cache, "sub", "data.txt"), "r+b") as f:
                f.write(b"D")
            second = harness.run(exe, ["--print-dir"])
            self.assertEqual(second.code, 0, second)
            self.assertEqual(harness.file_tree(self.cache_dir()), self.files)
            # Nor the folders of its way: the cache's folder can be renamed
            # (Windows-side, where the holds' share modes apply).
            renamed = subprocess.run([harness.CONFIG["wine_run"], harness.CONFIG["cache_attacker"], "above", "now",
                                      harness.to_windows(self.folder)], env=harness.wine_env(),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=120)
            self.assertEqual(renamed.stdout.decode().strip(), "above=ok")
        finally:
            first.release()
            self.assertEqual(first.finish().code, 0)
            shutil.rmtree(self.folder + ".aside", ignore_errors=True)
        self.reset()

    def test_concurrent_first_starts(self):
        self.reset()
        results = harness.parallel(lambda i: harness.run(self.exe, ["--print-dir"], timeout=240),
                                   range(CONCURRENT), workers=CONCURRENT)
        for result in results:
            self.assert_ran_from_cache(result)
        self.assertEqual(self.entries(), [os.path.basename(self.cache_dir())])

    def test_first_starts_killed_while_unpacking(self):
        rng = random.Random(24)
        files = {"test_app.dll": self.files["test_app.dll"]}
        # Many files rather than big ones: the framed payload writes big ones
        # on several threads, too fast for the test to stop it in between.
        for i in range(300):
            files["part%02d\\f%03d.bin" % (i % 10, i)] = rng.randbytes(64 << 10)
        app_dir = os.path.join(self.directory, "large")
        harness.write_tree(app_dir, files)
        folder_name = self.folder_name + "-killed"
        folder = os.path.join(LOCAL, folder_name)
        shutil.rmtree(folder, ignore_errors=True)
        exe = pack(self.directory, app_dir, "test_app.dll", "killed", folder_name)
        try:
            killed_at = []
            for point in range(KILL_POINTS):
                # This launch's private directory: the one that was not there
                # before it (it sweeps those of the killed ones).
                earlier = set(glob.glob(os.path.join(folder, "*.new*")))

                def own_files():
                    return sum(len(names) for private in set(glob.glob(os.path.join(folder, "*.new*"))) - earlier
                               for _, _, names in os.walk(private))

                mark = uuid.uuid4().hex
                launch = subprocess.Popen([harness.CONFIG["wine_run"], exe, "--print-dir"],
                                          env=harness.wine_env({"CACHE_KILL_MARK": mark}),
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
                wanted = 1 + point * len(files) // KILL_POINTS
                deadline = time.monotonic() + 60
                written = 0
                while launch.poll() is None and time.monotonic() < deadline:
                    written = own_files()
                    if written >= wanted:
                        break
                    time.sleep(0.002)
                for pid in processes_with("CACHE_KILL_MARK", mark, "killed.exe"):
                    os.kill(pid, signal.SIGKILL)
                launch.kill()
                launch.wait()
                # Where it was stopped: the files its private directory holds.
                killed_at.append(own_files())
                # A killed start leaves no cache, or (killed after the move) a
                # whole one; a whole one is used from now on, so start again
                # from none.
                left = [n for n in self.entries(folder) if "." not in n]
                if left:
                    self.assertEqual(harness.file_tree(os.path.join(folder, left[0])), files)
                    shutil.rmtree(os.path.join(folder, left[0]))
            print("killed with %s files written" % killed_at)
            # Under load the unpacking may run ahead of the test's look now
            # and then; most kills must land inside it, at distinct points.
            inside = set(n for n in killed_at if 0 < n < len(files))
            self.assertGreater(len(inside), KILL_POINTS // 2, killed_at)
            # A normal start: runs, leaves a right cache; the private
            # directories go, a part of one per start (the stale sweep's
            # bounds: a few hundred files in its 20 ms under Wine).
            for start in range(10 * KILL_POINTS):
                result = harness.run(exe, ["--print-dir"])
                self.assertEqual(result.code, 0, result)
                cache = harness.to_unix(result.value("module_dir")).rstrip("/")
                self.assertEqual(harness.file_tree(cache), files)
                if self.entries(folder) == [os.path.basename(cache)]:
                    break
            print("private directories gone after %d starts" % (start + 1))
            self.assertEqual(self.entries(folder), [os.path.basename(cache)])
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_other_payloads_are_swept_and_only_they(self):
        self.reset()
        v2_files = dict(self.files, **{"sub\\data.txt": b"version two"})
        v2_dir = os.path.join(self.directory, "app_v2")
        harness.write_tree(v2_dir, v2_files)
        # The next version: the same application, packed under the same name.
        os.makedirs(os.path.join(self.directory, "v2"), exist_ok=True)
        v2 = pack(os.path.join(self.directory, "v2"), v2_dir, "test_app.dll", "cached", self.folder_name)
        self.assert_ran_from_cache(harness.run(self.exe, ["--print-dir"]))
        v1_cache = self.cache_dir()
        key = os.path.basename(v1_cache)[:17]
        # Beside it: a directory named as a cache of the application but with
        # other rights, and a link named so, both to stay; a file planted in
        # the old cache goes with it.
        other = key + "0" * 32
        os.makedirs(os.path.join(self.folder, other))
        os.chmod(os.path.join(self.folder, other), 0o755)
        victim = os.path.join(self.directory, "sweep_victim")
        os.makedirs(victim, exist_ok=True)
        with open(os.path.join(victim, "keep.txt"), "w") as f:
            f.write("keep")
        os.chmod(victim, 0o750)
        os.symlink(victim, os.path.join(self.folder, key + "1" * 32))
        with open(os.path.join(v1_cache, "planted.txt"), "w") as f:
            f.write("planted")
        # While a launch of the first payload runs, its cache stays.
        runner = threading.Thread(target=lambda: setattr(self, "live", harness.run(
            self.exe, ["--print-dir", "--sleep=4000"])))
        # (its check fails on the planted file and makes the cache again)
        runner.start()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not os.path.isfile(os.path.join(v1_cache, "test_app.dll")) or \
                os.path.exists(os.path.join(v1_cache, "planted.txt")):
            time.sleep(0.05)
        time.sleep(1.0)
        second = harness.run(v2, ["--print-dir"])
        self.assertEqual(second.code, 0, second)
        self.assertTrue(os.path.isdir(v1_cache), "the live run's cache was swept")
        runner.join()
        self.assertEqual(self.live.code, 0, self.live)
        third = harness.run(v2, ["--print-dir"])
        self.assertEqual(third.code, 0, third)
        v2_cache = harness.to_unix(third.value("module_dir")).rstrip("/")
        self.assertEqual(harness.file_tree(v2_cache), v2_files)
        self.assertEqual(self.entries(), sorted([other, key + "1" * 32, os.path.basename(v2_cache)]))
        self.assertEqual(os.listdir(victim), ["keep.txt"])
        os.unlink(os.path.join(self.folder, key + "1" * 32))
        self.reset()

    def test_disk_full_while_unpacking(self):
        mount = os.path.join(self.directory, "small_disk")
        os.makedirs(mount, exist_ok=True)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount]).returncode != 0:
            self.skipTest("cannot mount a small file system here (needs root)")
        try:
            files = dict(self.files, **{"big.bin": os.urandom(2 << 20)})
            app_dir = os.path.join(self.directory, "big")
            harness.write_tree(app_dir, files)
            exe = os.path.join(self.directory, "full.exe")
            subprocess.run([harness.CONFIG["onefile"], "pack", app_dir, "--module", "test_app.dll", "-o", exe,
                            "--cache", "--template", harness.to_windows(os.path.join(mount, "cache")),
                            "--level", "1", "--quiet"], check=True)
            result = harness.run(exe, ["--print-dir"])
            self.assertEqual(result.code, 2, result)
            # The file that would not fit is named before it is begun, and
            # what was written goes: no cache a start would use, nor the
            # private directory.
            self.assertRegex(result.stderr.decode(), r"^Error, not enough free space to unpack '.*big\.bin'\.")
            self.assertIsNone(result.value("module_dir"))
            # The cache folder itself, made by this run and empty, goes too.
            cache = os.path.join(mount, "cache")
            self.assertEqual(os.listdir(cache) if os.path.exists(cache) else [], [])
        finally:
            subprocess.run(["umount", mount])


if __name__ == "__main__":
    unittest.main()
