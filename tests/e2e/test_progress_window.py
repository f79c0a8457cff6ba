"""The progress window (pack --progress, --splash): shown by a windows
launcher whose start takes longer than its delay, never for a fast start;
its title, place, bar and styles; and its three ways to close: the
application's first window, the application's signal, the timeout.

The windows are real: a virtual X display of this module's own (Xvfb on
the first free display from 38 up), a Wine prefix of its own with the X11
driver (build/wineprefix-progress), the window list read with `xwininfo`
from the X side and with tests/tools/window_probe.cpp from the Windows side,
screenshots with ImageMagick's `import` into the module's scratch folder.

A slow start is made slow by the test, not by a large payload (under Wine
150 MB unpack faster than a window is made): the launchers whose start
must be slow are linked with tests/e2e/write_gate.cpp, whose stand-ins for
the write calls (put into the launcher's system-call table) wait while a
gate file exists. Everything else is the
launcher's own code, the window's object files included. The launchers'
standard error goes to a file: under Wine no window is made when it is a
pipe (launcher/wine_host.h)."""

import getpass
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import time
import unittest

import harness
import payloads
from launcher_image import Image, settings_bytes
from processes import processes_with
from x_display import SCREEN, start_display, stop_display

PREFIX = os.path.join(os.path.dirname(harness.PREFIX), "wineprefix-progress")
TITLE = "Starting Test Product\u2026"
APP_WINDOW = "test_app window"
BIG = os.urandom(8 << 20)
NOACTIVATE = 0x08000000
TEMPLATE = "{TEMP}\\onefile_{PID}_{TIME}"


class ProgressWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("progress_window")
        display = start_display()
        if display is None:
            raise unittest.SkipTest("no free X display from :38 to :99")
        cls.server, cls.display = display
        cls.env = {"ONEFILE_WINEPREFIX": PREFIX, "WINEPREFIX": PREFIX, "DISPLAY": cls.display}
        if not os.path.isfile(os.path.join(PREFIX, "system.reg")):
            cls.wine(["wineboot", "-i"], timeout=300)
            cls.wine(["wineserver", "-w"], timeout=300)
        cls.set_dpi(96)
        # The first programs of the server and of the desktop: Wine's service
        # and desktop processes inherit their streams, so they hold none of
        # a launch's files.
        cls.wine(["wine", "cmd", "/c", "exit"])
        cls.wine([harness.CONFIG["wine_run"], harness.CONFIG["window_probe"], "watch", "none", "0"])
        gate = os.path.join(cls.scratch, "write_gate.o")
        subprocess.run([harness.CONFIG["cxx"], "-c", "-O2", "-I", harness.CONFIG["source_dir"],
                        os.path.join(os.path.dirname(__file__), "write_gate.cpp"), "-o", gate], check=True)
        cls.window_link = [gate] + [o for o in harness.CONFIG["progress_window_objects"].split(";") if o]
        # One entries frame with its size in the index, so the bar has a total.
        cls.raw = harness.app_payload([("big.bin", BIG)])
        cls.payload = payloads.framed([(payloads.ENTRIES, cls.raw)])

    @classmethod
    def tearDownClass(cls):
        cls.wine(["wineserver", "-k"])
        stop_display(cls.server)

    @classmethod
    def wine(cls, command, timeout=120):
        return subprocess.run(command, env=harness.wine_env(cls.env), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)

    @classmethod
    def set_dpi(cls, dpi):
        for key in ("HKCU\\Control Panel\\Desktop", "HKCC\\Software\\Fonts"):
            cls.wine(["wine", "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"])

    def gated_launcher(self, name, delay_ms=200, timeout_s=60, no_bar=False, splash=None, payload=None,
                       settings=None, resources=(), **link):
        """A launcher of the payload whose writes wait at the gate, with the
        progress window's code and settings (and a splash resource, and
        more resources given as {id: bytes})."""
        if settings is None:
            settings = settings_bytes(TEMPLATE, "Test Company", "Test Product", "9.8.7",
                                      link.get("program_module", False), progress=(delay_ms, timeout_s, no_bar))
        items = dict(resources)
        if splash is not None:
            items[31] = splash
        files = []
        for ident, data in sorted(items.items()):
            path = os.path.join(self.scratch, "%s.%d.res" % (name, ident))
            with open(path, "wb") as f:
                f.write(data)
            files.append((ident, path))
        return harness.link_launcher(self.scratch, payload or self.payload, name=name, link=True, settings=settings,
                                     extra_link=self.window_link, resources=files, **link)

    def launch(self, exe, args, label, gate=None, gate_after=0, extra=None):
        """A launch with its streams in files; returns (process, out path, err path)."""
        self.last_start = harness.new_start()
        env = dict(self.env, QUARLE_ONEFILE_START=self.last_start)
        if gate is not None:
            env.update(ONEFILE_TEST_WRITE_GATE=harness.to_windows(gate), ONEFILE_TEST_GATE_AFTER=str(gate_after))
        env.update(extra or {})
        out, err = (os.path.join(self.scratch, label + suffix) for suffix in (".out", ".err"))
        with open(out, "wb") as o, open(err, "wb") as e:
            process = subprocess.Popen(["wine", exe] + list(args), env=harness.wine_env(env),
                                       stdin=subprocess.DEVNULL, stdout=o, stderr=e)
        return process, out, err

    def through_console(self, exe, args, label, gate):
        """A launch started by the console program run_child.exe (so that it
        has a console for Ctrl+C), its full exit code in a file."""
        result = os.path.join(self.scratch, label + ".code")
        launched = self.launch(harness.CONFIG["run_child"], [harness.to_windows(result), harness.to_windows(exe)] +
                               list(args), label, gate=gate)
        return launched, result

    def temp_dir(self):
        return os.path.join(PREFIX, "drive_c", "users", getpass.getuser(), "Temp")

    def finish(self, launched, timeout=90):
        process, out, err = launched
        try:
            process.wait(timeout=timeout)
        finally:
            if process.poll() is None:
                process.kill()
        with open(out, "rb") as o, open(err, "rb") as e:
            return process.returncode, o.read(), e.read()

    def windows(self, titles=(TITLE, APP_WINDOW)):
        """{title: (x, y, width, height)} of the viewable top-level windows
        of the titles the tests look for, from the X side."""
        x_env = dict(os.environ, DISPLAY=self.display)
        listing = subprocess.run(["xwininfo", "-root", "-tree"], env=x_env, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL).stdout.decode("utf-8", "replace")
        found = {}
        for match in re.finditer(r'^\s+(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', listing, re.M):
            if match.group(2) not in titles:
                continue
            state = subprocess.run(["xwininfo", "-id", match.group(1)], env=x_env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL).stdout.decode()
            if "IsViewable" in state:
                w, h, x, y = (int(match.group(i)) for i in (3, 4, 5, 6))
                found[match.group(2)] = (x, y, w, h)
        return found

    def wait_for(self, condition, what, timeout=45, seen_titles=()):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            seen = self.windows((TITLE, APP_WINDOW) + tuple(seen_titles))
            if condition(seen):
                return seen
            time.sleep(0.1)
        self.fail("%s: not within %d s (windows: %r)" % (what, timeout, self.windows()))

    def probe(self, title=TITLE):
        """window_probe's lines for the window titled `title` as a dict."""
        result = subprocess.run([harness.CONFIG["wine_run"], harness.CONFIG["window_probe"], "watch", title, "5000"],
                                env=harness.wine_env(self.env), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=60)
        return dict(line.split("=", 1) for line in result.stdout.decode("utf-8", "replace").splitlines() if "=" in line)

    def screenshot(self, name):
        path = os.path.join(self.scratch, name + ".png")
        subprocess.run(["import", "-window", "root", path], env=dict(os.environ, DISPLAY=self.display), check=True)
        return path

    def gate(self, name):
        path = os.path.join(self.scratch, name + ".gate")
        with open(path, "w") as f:
            f.write("closed")
        return path

    def test_slow_start_shows_the_window_until_the_application_shows_its_own(self):
        exe = self.gated_launcher("first_window")
        gate = self.gate("first_window")
        # Half the big file written, then the start waits.
        before_big = len(self.raw) - len(BIG) - 2
        after = before_big + len(BIG) // 2
        launched = self.launch(exe, ["--window=4000", "--exit=7"], "first_window", gate=gate, gate_after=after)
        x, y, width, height = self.wait_for(lambda seen: TITLE in seen, "the progress window")[TITLE]
        # Centred on the one monitor, whose work area is the whole screen here.
        self.assertLessEqual(abs(x - (SCREEN[0] - width) // 2), 1, (x, width))
        self.assertLessEqual(abs(y - (SCREEN[1] - height) // 2), 1, (y, height))
        seen = self.probe()
        self.assertEqual(seen["window"], "%d,%d,%d,%d" % (x, y, width, height), seen)
        self.assertTrue(int(seen["exstyle"], 16) & NOACTIVATE, seen)
        self.assertEqual(seen["foreground"], "0", seen)
        # The bar: the bytes written against the payload's decoded size, at
        # the gate (a write of up to 1 MiB past it may have gone through).
        position, end = (int(v) for v in seen["bar"].split(","))
        self.assertEqual(end, 1000)
        low, high = after * 1000 // len(self.raw), (after + (1 << 20)) * 1000 // len(self.raw) + 1
        self.assertTrue(low <= position <= high, (low, position, high))
        self.screenshot("progress_window")
        os.remove(gate)
        # The application's window comes, and the progress window goes.
        self.wait_for(lambda seen: APP_WINDOW in seen and TITLE not in seen, "closing at the application's window")
        code, stdout, stderr = self.finish(launched)
        self.assertEqual((code, stderr), (7, b""), stdout)
        self.assertIn(b"window_shown=1", stdout)

    def test_the_application_closes_it_through_its_event(self):
        exe = self.gated_launcher("event")
        gate = self.gate("event")
        # A value from outside is replaced by the launcher's own.
        launched = self.launch(exe, ["--sleep=1000", "--close-progress", "--sleep=8000"], "event", gate=gate,
                               extra={"QUARLE_ONEFILE_PROGRESS_EVENT": "Local\\onefile_progress_planted"})
        self.wait_for(lambda seen: TITLE in seen, "the progress window")
        os.remove(gate)
        self.wait_for(lambda seen: TITLE not in seen, "closing at the application's signal", timeout=8)
        self.assertIsNone(launched[0].poll(), "closed only by the launcher's end")
        code, stdout, stderr = self.finish(launched)
        self.assertEqual((code, stderr), (0, b""), stdout)
        self.assertIn(b"progress_closed", stdout)

    def test_it_closes_on_the_timeout_and_when_the_application_ends(self):
        exe = self.gated_launcher("timeout", timeout_s=1)
        gate = self.gate("timeout")
        launched = self.launch(exe, ["--sleep=9000", "--exit=4"], "timeout", gate=gate)
        self.wait_for(lambda seen: TITLE in seen, "the progress window")
        os.remove(gate)
        self.wait_for(lambda seen: TITLE not in seen, "closing on the timeout", timeout=8)
        self.assertIsNone(launched[0].poll(), "closed only by the launcher's end")
        self.assertEqual(self.finish(launched)[::2], (4, b""))
        # Without a window of its own or the timeout, the application's end.
        exe = self.gated_launcher("ends")
        gate = self.gate("ends")
        launched = self.launch(exe, ["--exit=5"], "ends", gate=gate)
        self.wait_for(lambda seen: TITLE in seen, "the progress window")
        os.remove(gate)
        self.assertEqual(self.finish(launched)[::2], (5, b""))
        self.assertNotIn(TITLE, self.windows())

    def test_a_fast_start_shows_nothing_and_loads_no_window_library(self):
        exe = os.path.join(self.scratch, "fast.exe")
        payload = os.path.join(self.scratch, "fast.payload")
        with open(payload, "wb") as f:
            f.write(payloads.payload(harness.app_payload()))
        subprocess.run([harness.CONFIG["onefile"], "pack", "--payload-file", payload, "-o", exe, "--product",
                        "Test Product", "--progress", "--progress-delay", "3000", "--quiet"], check=True)
        launched = self.launch(exe, ["--sleep=5000", "--exit=9"], "fast", extra={"WINEDEBUG": "+loaddll"})
        while launched[0].poll() is None:
            self.assertNotIn(TITLE, self.windows())
            time.sleep(0.2)
        code, _, trace = self.finish(launched)
        self.assertEqual(code, 9)
        self.assertNotIn(b"comctl32", trace.lower())

    def test_ctrl_c_while_it_shows_ends_the_launch_as_without_it(self):
        exe = self.gated_launcher("ctrl_c")
        gate = self.gate("ctrl_c")
        launched, code_file = self.through_console(exe, ["--stderr=application_ran"], "ctrl_c", gate)
        self.wait_for(lambda seen: TITLE in seen, "the progress window")
        start = self.last_start
        targets = glob.glob(os.path.join(self.temp_dir(), "onefile_*_%s" % start))
        self.assertEqual(len(targets), 1)
        parents = processes_with("QUARLE_ONEFILE_START", start, os.path.basename(exe))
        self.assertEqual(len(parents), 1, parents)
        os.kill(parents[0], signal.SIGINT)
        os.remove(gate)
        _, stdout, stderr = self.finish(launched)
        self.assertEqual((stdout, stderr), (b"", b""))
        self.assertFalse(os.path.exists(targets[0]))
        self.assertNotIn(TITLE, self.windows())

    def test_with_a_console_it_keeps_logoff_and_shutdown_seen(self):
        # With a console the launcher needs no end-of-session window until
        # something loads USER32 into it, after which the console handler is
        # no longer told of logoff: the progress window starts that window.
        exe = self.gated_launcher("session")
        gate = self.gate("session")
        launched, _ = self.through_console(exe, ["--parent-windows=5000"], "session", gate)
        self.wait_for(lambda seen: TITLE in seen, "the progress window")
        os.remove(gate)
        _, stdout, _ = self.finish(launched)
        classes = re.search(rb"parent_windows=(.*)", stdout).group(1).decode().strip().split(",")
        self.assertIn("onefile_end_session", classes, stdout)
        self.assertIn("onefile_progress", classes, stdout)

    def test_a_console_launcher_shows_nothing(self):
        # Settings that onefile would refuse for it, in a console image.
        exe = self.gated_launcher("console", subsystem="console")
        gate = self.gate("console")
        launched = self.launch(exe, ["--exit=6"], "console", gate=gate)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            self.assertNotIn(TITLE, self.windows())
            time.sleep(0.2)
        os.remove(gate)
        self.assertEqual(self.finish(launched)[0], 6)

    def test_a_program_s_window_from_a_process_it_started_closes_it(self):
        with open(harness.CONFIG["window_program"], "rb") as f:
            program = f.read()
        payload = payloads.framed([(payloads.ENTRIES, payloads.entries([("window_program.exe", program),
                                                                        ("big.bin", BIG)]))])
        exe = self.gated_launcher("program", payload=payload, program_module=True)
        gate = self.gate("program")
        launched = self.launch(exe, ["--via-child", "--window=4000", "--exit=3"], "program", gate=gate)
        self.wait_for(lambda seen: TITLE in seen, "the progress window")
        os.remove(gate)
        self.wait_for(lambda seen: "window_program window" in seen and TITLE not in seen,
                      "closing at the window of the program's child", seen_titles=("window_program window",))
        self.assertEqual(self.finish(launched)[0], 3)

    def test_a_cache_launcher_shows_it_while_it_fills_its_cache(self):
        packed = os.path.join(self.scratch, "cache_packed.exe")
        files = {"big.bin": BIG}
        for name in ("test_app", "file_holder"):
            with open(harness.CONFIG[name], "rb") as f:
                files[os.path.basename(harness.CONFIG[name])] = f.read()
        app = harness.write_tree(os.path.join(self.scratch, "cache_app"), files)
        subprocess.run([harness.CONFIG["onefile"], "pack", app, "--module", "test_app.dll", "-o", packed, "--cache",
                        "--product", "Test Product", "--progress", "--progress-delay", "200", "--quiet"], check=True)
        with open(packed, "rb") as f:
            resources = Image(f.read()).resources()
        exe = self.gated_launcher("cache", payload=resources[(10, 27, 0x409)],
                                  settings=resources[(10, 28, 0x409)], resources={29: resources[(10, 29, 0x409)]})
        cache = os.path.join(PREFIX, "drive_c", "users", getpass.getuser(), "AppData", "Local", "onefile-cache")
        shutil.rmtree(cache, ignore_errors=True)
        try:
            gate = self.gate("cache")
            launched = self.launch(exe, ["--exit=8"], "cache", gate=gate)
            self.wait_for(lambda seen: TITLE in seen, "the progress window while the cache is filled")
            os.remove(gate)
            self.assertEqual(self.finish(launched)[::2], (8, b""))
            # The next start checks the cache it finds, fast: nothing shows.
            launched = self.launch(exe, ["--sleep=3000", "--exit=9"], "cache_hit")
            while launched[0].poll() is None:
                self.assertNotIn(TITLE, self.windows())
                time.sleep(0.2)
            self.assertEqual(self.finish(launched)[::2], (9, b""))
        finally:
            shutil.rmtree(cache, ignore_errors=True)

    def test_a_planted_event_name_is_not_set(self):
        # Another program's event, named to a launcher without the window
        # (which leaves the variable alone) and to one with it (which
        # replaces it): the application's call sets neither.
        victim = "Local\\victim_event_%d" % os.getpid()
        plain = os.path.join(self.scratch, "plain.exe")
        payload = os.path.join(self.scratch, "plain.payload")
        with open(payload, "wb") as f:
            f.write(payloads.payload(harness.app_payload()))
        subprocess.run([harness.CONFIG["onefile"], "pack", "--payload-file", payload, "-o", plain, "--quiet"],
                       check=True)
        for exe in (plain, self.gated_launcher("planted")):
            watcher = subprocess.Popen([harness.CONFIG["wine_run"], harness.CONFIG["window_probe"], "event", victim,
                                        "6"], env=harness.wine_env(self.env), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.assertEqual(watcher.stdout.readline().strip(), b"ready")
            launched = self.launch(exe, ["--close-progress"], "planted", extra={"QUARLE_ONEFILE_PROGRESS_EVENT": victim})
            code, stdout, _ = self.finish(launched)
            self.assertEqual(code, 0)
            self.assertIn(b"progress_closed", stdout)
            self.assertEqual(watcher.communicate(timeout=30)[0].strip(), b"signaled=0", exe)

    def test_the_window_keeps_out_of_the_keyboard_s_way(self):
        keeper = subprocess.Popen([harness.CONFIG["wine_run"], harness.CONFIG["window_probe"], "focus", "12"],
                                  env=harness.wine_env(self.env), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        try:
            ready = keeper.stdout.readline().strip()
            if ready != b"ready":
                self.skipTest("Wine gave the probe's window no foreground here (%r)" % ready)
            exe = self.gated_launcher("focus")
            gate = self.gate("focus")
            launched = self.launch(exe, ["--sleep=2000"], "focus", gate=gate)
            self.wait_for(lambda seen: TITLE in seen, "the progress window")
            time.sleep(1)
            os.remove(gate)
            self.assertEqual(self.finish(launched)[0], 0)
            self.assertEqual(keeper.stdout.read().strip(), b"foreground_kept=1")
        finally:
            if keeper.poll() is None:
                keeper.kill()
            keeper.wait()

    def test_it_is_scaled_with_the_screen_s_dpi(self):
        sizes = {}
        try:
            for dpi in (96, 192):
                self.set_dpi(dpi)
                exe = self.gated_launcher("dpi%d" % dpi)
                gate = self.gate("dpi%d" % dpi)
                launched = self.launch(exe, ["--exit=0"], "dpi%d" % dpi, gate=gate)
                sizes[dpi] = self.wait_for(lambda seen: TITLE in seen, "the progress window")[TITLE][2:]
                self.screenshot("progress_window_%d_dpi" % dpi)
                os.remove(gate)
                self.assertEqual(self.finish(launched)[0], 0)
        finally:
            self.set_dpi(96)
        for small, large in zip(sizes[96], sizes[192]):
            self.assertLessEqual(abs(large - 2 * small), 2, sizes)

    def splash_bytes(self, width, height):
        """Resource 30 as onefile makes it from a PNG that ImageMagick draws."""
        png = os.path.join(self.scratch, "splash.png")
        subprocess.run(["convert", "-size", "%dx%d" % (width, height), "xc:#c03020", png], check=True)
        exe = os.path.join(self.scratch, "splash_packed.exe")
        subprocess.run([harness.CONFIG["onefile"], "pack", "--no-payload", "-o", exe, "--splash", png, "--quiet"],
                       check=True)
        with open(exe, "rb") as f:
            return Image(f.read()).resources()[(10, 31, 0x409)]

    def test_a_splash_image_is_shown_with_and_without_the_bar(self):
        splash = self.splash_bytes(240, 120)
        for no_bar, size in ((False, (240, 120 + 12 + 14 + 12)), (True, (240, 120))):
            name = "splash_no_bar" if no_bar else "splash"
            exe = self.gated_launcher(name, no_bar=no_bar, splash=splash)
            gate = self.gate(name)
            launched = self.launch(exe, ["--exit=0"], name, gate=gate)
            x, y, width, height = self.wait_for(lambda seen: TITLE in seen, "the splash window")[TITLE]
            self.assertEqual((width, height), size)
            self.assertEqual(self.probe()["bar"] == "none", no_bar)
            time.sleep(0.3)
            shot = self.screenshot(name)
            pixel = subprocess.run(["convert", shot, "-format", "%%[pixel:p{%d,%d}]" % (x + 120, y + 60), "info:"],
                                   stdout=subprocess.PIPE, check=True).stdout.decode()
            self.assertIn(pixel.replace(" ", "").lower(), ("srgb(192,48,32)", "#c03020"))
            os.remove(gate)
            self.assertEqual(self.finish(launched)[0], 0)


class ProgressPackingTest(unittest.TestCase):
    """What `onefile pack` makes of the options: the settings, the image it
    copies, the splash resource, and what it refuses."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("progress_packing")
        with open(harness.CONFIG["test_app"], "rb") as f:
            cls.app = harness.write_tree(os.path.join(cls.scratch, "app"), {"app.dll": f.read()})

    def pack(self, name, *options):
        exe = os.path.join(self.scratch, name + ".exe")
        result = subprocess.run([harness.CONFIG["onefile"], "pack", self.app, "--module", "app.dll", "-o", exe,
                                 "--quiet"] + list(options), capture_output=True)
        return result, exe

    def image(self, path):
        with open(path, "rb") as f:
            return Image(f.read())

    def picture(self, name, canvas, size):
        path = os.path.join(self.scratch, name)
        subprocess.run(["convert", "-size", size, canvas, path], check=True)
        return path

    def test_refused_options(self):
        text = os.path.join(self.scratch, "not_an_image.png")
        with open(text, "w") as f:
            f.write("text")
        rows = [
            (["--progress", "--subsystem", "console"], 1, "are for the windows subsystem"),
            (["--progress", "--splash-no-bar"], 2, "--splash-no-bar needs --splash"),
            (["--progress-delay", "100"], 2, "need --progress or --splash"),
            (["--progress", "--progress-delay", "60001"], 2, "--progress-delay needs milliseconds from 0 to 60000"),
            (["--progress", "--progress-timeout", "0"], 2, "--progress-timeout needs seconds from 1 to 3600"),
            (["--splash", text], 1, "not a PNG or BMP image"),
            (["--splash", self.picture("wide.png", "xc:white", "2049x1")], 1, "at most 2048 on each side"),
        ]
        for i, (options, code, fragment) in enumerate(rows):
            with self.subTest(options=options):
                result, exe = self.pack("refused%d" % i, *options)
                self.assertEqual(result.returncode, code, result)
                self.assertIn(fragment, result.stderr.decode())
                self.assertFalse(os.path.exists(exe))

    def test_settings_image_and_splash(self):
        from launcher_image import read_settings
        plain, plain_exe = self.pack("plain")
        window, window_exe = self.pack("window", "--progress", "--progress-delay", "250", "--progress-timeout", "3")
        png = self.picture("half.png", "xc:rgba(200,100,50,0.502)", "4x2")
        splash, splash_exe = self.pack("splash", "--splash", png, "--splash-no-bar")
        bmp, bmp_exe = self.pack("bmp", "--splash", self.picture("image.bmp", "xc:#102030", "16x8"))
        for result in (plain, window, splash, bmp):
            self.assertEqual(result.returncode, 0, result)
        images = {name: self.image(exe) for name, exe in
                  (("plain", plain_exe), ("window", window_exe), ("splash", splash_exe), ("bmp", bmp_exe))}

        def settings(name):
            data = images[name].resources()[(10, 28, 0x409)]
            fields = []
            texts, flags, _ = read_settings(data, fields)
            return struct.unpack_from("<I", data, 4)[0], flags & 0x18, fields

        # Without the window the settings keep the layout launchers had.
        self.assertEqual(settings("plain"), (2, 0, []))
        self.assertEqual(settings("window"), (3, 8, [250, 3]))
        self.assertEqual(settings("splash"), (3, 24, [400, 10]))
        # The plain launcher is the plain image; the window's has its code,
        # and neither imports anything new.
        with open(harness.CONFIG["gui_image"], "rb") as f:
            gui = Image(f.read())
        code = lambda image: image.data[image.sections[0]["roff"]:][:image.sections[0]["rsize"]]
        self.assertEqual(code(images["plain"]), code(gui))
        self.assertNotEqual(code(images["window"]), code(gui))
        for exe in (plain_exe, window_exe):
            dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True, text=True).stdout
            self.assertEqual(re.findall(r"DLL Name: (\S+)", dump), ["KERNEL32.dll", "msvcrt.dll", "ntdll.dll"])
        # The splash: a bitmap of 32 bits, bottom row first, colours
        # multiplied by alpha (200, 100, 50 at about half).
        data = images["splash"].resources()[(10, 31, 0x409)]
        self.assertEqual(struct.unpack_from("<IiiHHI", data, 0), (40, 4, 2, 1, 32, 0))
        self.assertEqual(len(data), 40 + 4 * 2 * 4)
        alpha = data[43]
        self.assertTrue(120 <= alpha <= 136, alpha)
        self.assertEqual(data[40:44], bytes([(c * alpha + 127) // 255 for c in (50, 100, 200)] + [alpha]))
        self.assertEqual(images["bmp"].resources()[(10, 31, 0x409)][40:44], bytes([0x30, 0x20, 0x10, 255]))
        self.assertNotIn((10, 31, 0x409), images["window"].resources())
        for exe, expected in ((splash_exe, "yes 400 10 4x2 without bar"), (window_exe, "yes 250 3 none"),
                              (plain_exe, "no none none none")):
            shown = subprocess.run([harness.CONFIG["onefile"], "info", exe], capture_output=True, text=True).stdout
            values = dict(line.split(": ", 1) for line in shown.splitlines() if ": " in line)
            self.assertEqual(" ".join(values[k] for k in ("progress", "progress_delay_ms", "progress_timeout_s",
                                                          "splash")), expected, shown)


if __name__ == "__main__":
    unittest.main()
