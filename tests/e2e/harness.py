"""End-to-end harness: makes real launchers with a given payload, runs them
under Wine as processes, and looks at their streams, exit codes and files.

Each run gets its own QUARLE_ONEFILE_START (the parent keeps an inherited
start time), so its target directory "onefile_<pid>_<start>" is known to the
test even when other tests run at the same time in the same Wine prefix."""

import getpass
import glob
import hashlib
import itertools
import json
import os
import random
import re
import shutil
import signal
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

CONFIG = json.load(open(os.environ["ONEFILE_E2E_CONFIG"]))
PREFIX = CONFIG["wineprefix"]
TEMP = os.path.join(PREFIX, "drive_c", "users", getpass.getuser(), "Temp")
ABORT_STATUS = 3  # the platform's status for abnormal termination

_counter = itertools.count()


def scratch(name):
    """A fresh directory for one test module."""
    path = os.path.join(CONFIG["scratch"], name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def to_windows(unix_path):
    """Z: is the Unix root; the prefix's drive_c is C:."""
    unix_path = os.path.abspath(unix_path)
    drive_c = os.path.join(PREFIX, "drive_c")
    if unix_path.startswith(drive_c + os.sep) or unix_path == drive_c:
        return "C:" + unix_path[len(drive_c):].replace("/", "\\")
    return "Z:" + unix_path.replace("/", "\\")


def to_unix(windows_path):
    path = windows_path
    if path.startswith("\\\\?\\"):
        path = path[4:]
    drive, rest = path[:2].upper(), path[2:].replace("\\", "/")
    if drive == "C:":
        return os.path.join(PREFIX, "drive_c") + rest
    if drive == "Z:":
        return rest or "/"
    raise ValueError(windows_path)


def wine_env(extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUARLE_")}
    env.update(WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    for k, v in (extra or {}).items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


def image_link_options(config=None):
    """The launcher images' link options, as CMake holds them once."""
    return [o for o in (config or CONFIG)["image_link_options"].split(";") if o]


def link_launcher(directory, payload=None, name="launcher", template=None,
                  company="Test Company", product="Test Product", version="9.8.7",
                  program_module=False, keep_children=False, subsystem="windows", link=False,
                  settings=None, extra_link=(), resources=()):
    """A launcher with `payload` (bytes) as resource 27, or without resource
    27 when payload is None, and the given settings. Made by `onefile pack`
    from its prebuilt launcher, as users make them; with link=True linked
    from the project's library instead, for builds of the tests' own.
    `settings` (linked only) replaces the settings resource's bytes; b""
    leaves it out. `extra_link` (linked only): objects and options put
    before the library; `resources` (linked only): more (id, file) pairs,
    as RT_RCDATA. Returns the Unix path of the .exe."""
    os.makedirs(directory, exist_ok=True)
    exe = os.path.join(directory, name + ".exe")
    if template is None:
        template = "{TEMP}\\onefile_{PID}_{TIME}"
    payload_file = None
    if payload is not None:
        payload_file = os.path.join(directory, name + ".payload")
        with open(payload_file, "wb") as f:
            f.write(payload)
    if not link and settings is None:
        command = [CONFIG["onefile"], "pack", "-o", exe, "--template", template, "--company", company,
                   "--product", product, "--version", version, "--subsystem", subsystem, "--quiet",
                   ] + (["--module", "app.exe"] if program_module else [])
        command += ["--payload-file", payload_file] if payload_file else ["--no-payload"]
        if keep_children:
            command.append("--keep-children")
        subprocess.run(command, check=True)
        return exe

    from launcher_image import settings_bytes
    settings_file = os.path.join(directory, name + ".settings")
    if settings is None:
        settings = settings_bytes(template, company, product, version, program_module, keep_children)
    with open(settings_file, "wb") as f:
        f.write(settings)
    rc = ['1 24 "%s"' % CONFIG["manifest"]] + (['28 RCDATA "%s"' % settings_file] if settings else [])
    if payload_file:
        rc.append('27 RCDATA "%s"' % payload_file)
    rc += ['%d RCDATA "%s"' % (ident, path) for ident, path in resources]
    rc_file = os.path.join(directory, name + ".rc")
    with open(rc_file, "w") as f:
        f.write("\n".join(rc) + "\n")
    res_obj = os.path.join(directory, name + ".res.o")
    subprocess.run([CONFIG["windres"], rc_file, "-O", "coff", "-o", res_obj], check=True)
    # As the prebuilt launchers are linked (tools/onefile/CMakeLists.txt).
    subprocess.run([CONFIG["cxx"], *image_link_options(), "-mconsole" if subsystem == "console" else "-mwindows",
                    "-o", exe, res_obj, *extra_link,
                    CONFIG["core_lib"], CONFIG["zstd_lib"], CONFIG["shell32_delay_lib"], "-ldelayimp",
                    "-lntdll"], check=True)
    return exe


def test_object(directory, source):
    """The object of a test-only .cpp beside this file (a seam or a wrapper
    that test launchers link in), compiled once into directory."""
    target = os.path.join(directory, os.path.splitext(source)[0] + ".o")
    if not os.path.exists(target):
        subprocess.run([CONFIG["cxx"], "-c", "-O2", "-I", CONFIG["source_dir"],
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), source), "-o", target], check=True)
    return target


class Result:
    def __init__(self, code, stdout, stderr, start, elapsed):
        self.code, self.stdout, self.stderr = code, stdout, stderr
        self.start, self.elapsed = start, elapsed

    def target_dirs(self):
        """The run's target directories still on disk."""
        return glob.glob(os.path.join(TEMP, "onefile_*_%s" % self.start))

    def lines(self):
        return self.stdout.decode("utf-8", "replace").splitlines()

    def value(self, key):
        """The text after "key=" on the first such stdout line."""
        for line in self.lines():
            if line.startswith(key + "="):
                return line[len(key) + 1:]
        return None

    def __repr__(self):
        return "Result(code=%r, stdout=%r, stderr=%r)" % (self.code, self.stdout[-2000:], self.stderr[-2000:])


# How long the pipes stay quiet after the process has ended before its output
# counts as complete.
QUIET_AFTER_EXIT = 0.3


def collect_output(p, timeout, command):
    """(stdout, stderr) of a Popen with both streams piped, read until the
    process has ended and the pipes are quiet. End of file is not waited for:
    Wine's desktop process, started by whichever program first needs it,
    keeps that program's standard handles open for as long as it runs."""
    import selectors
    chunks = {p.stdout: [], p.stderr: []}
    selector = selectors.DefaultSelector()
    for stream in chunks:
        os.set_blocking(stream.fileno(), False)
        selector.register(stream, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    try:
        while selector.get_map():
            ended = p.poll() is not None
            if not ended and time.monotonic() > deadline:
                p.kill()
                p.wait()
                raise subprocess.TimeoutExpired(command, timeout)
            events = selector.select(QUIET_AFTER_EXIT if ended else 0.05)
            if ended and not events:
                break
            for key, _ in events:
                data = key.fileobj.read()
                if data:
                    chunks[key.fileobj].append(data)
                elif data is not None:  # end of file; None: nothing yet
                    selector.unregister(key.fileobj)
    finally:
        selector.close()
        p.stdout.close()
        p.stderr.close()
    p.wait()
    return b"".join(chunks[p.stdout]), b"".join(chunks[p.stderr])


def new_start():
    """A start time of 18 digits, unique to this run."""
    return str(100000000000000000 + (os.getpid() % 100000) * 100000000000 +
               next(_counter) * 1000000 + random.randrange(1000000))


# What a launch shows when Wine 8, under heavy load, could not start the
# launcher's child or the runner's launcher: CreateProcessW failed with
# ERROR_INTERNAL_ERROR (the new process's shared user data could not be
# mapped). Not the launcher's doing, and seen on a bare relaunch as well
# (README, "What the tests can and cannot see under Wine"): such a launch is
# made again. scripts/test.sh makes it rare by running Wine with a fixed
# address layout.
WINE_START_FAILURE = re.compile(rb"couldn't launch child \(\[Error 1359\]|cannot start .*\(1359\)")
WINE_START_ATTEMPTS = 3


def wine_lost(result):
    """Why Wine, not the launcher, ended the launch, or None. Besides a start
    that failed: a SIGKILL that no test sent. Wine's server kills a process
    whose threads have all ended when its Unix process has not exited about
    half a second later; on a loaded 2-core machine that met a launcher at
    its end, its output complete, and its Windows exit code never reached
    the test."""
    if WINE_START_FAILURE.search(result.stderr):
        return "Wine could not start a process (%r)" % result.stderr[-200:]
    if result.code == -signal.SIGKILL:
        return "Wine killed the process at its end"
    return None


def launch_again_when_wine_lost(launch):
    """launch() → Result, made again (up to WINE_START_ATTEMPTS) while
    wine_lost says so, after its leftover target directory is removed."""
    for attempt in range(WINE_START_ATTEMPTS):
        result = launch()
        reason = wine_lost(result)
        if reason is None or attempt == WINE_START_ATTEMPTS - 1:
            return result
        print("%s; launching again" % reason)
        for leftover in glob.glob(os.path.join(TEMP, "*_%s" % result.start)):
            shutil.rmtree(leftover, ignore_errors=True)


def run(exe, args=(), env=None, timeout=60, start=None, cwd=None, via_runner=False, stdin=None, debug=False):
    """Runs the launcher under Wine. With via_runner, it is started by the
    console program run_child.exe, and the code is its full 32-bit value.
    With debug, Wine shows the debugger channel: the texts the launcher
    sent there are in the result's texts, apart from its error output.
    A launch that Wine lost (wine_lost) is made again."""
    return launch_again_when_wine_lost(
        lambda: run_once(exe, args, env, timeout, start, cwd, via_runner, stdin, debug))


def run_to_files(exe, args, directory, label="run", env=None):
    """Runs exe as run() does, with stdout and stderr in files of their own
    (label.out, label.err): the first window of a Wine session (the
    launcher's end-of-session window, made when standard error is no pipe)
    starts Wine's desktop process, which inherits the launcher's standard
    handles and outlives it, so a pipe would see no end."""
    def launch():
        start = new_start()
        extra = {"QUARLE_ONEFILE_START": start}
        extra.update(env or {})
        out_path = os.path.join(directory, label + ".out")
        err_path = os.path.join(directory, label + ".err")
        began = time.monotonic()
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            p = subprocess.run([CONFIG["wine_run"], exe] + list(args), env=wine_env(extra),
                               stdout=out, stderr=err, stdin=subprocess.DEVNULL, timeout=60)
        with open(out_path, "rb") as out, open(err_path, "rb") as err:
            return Result(p.returncode, out.read(), err.read(), start, time.monotonic() - began)
    return launch_again_when_wine_lost(launch)


def run_once(exe, args, env, timeout, start, cwd, via_runner, stdin, debug=False):
    start = start or new_start()
    extra = {"QUARLE_ONEFILE_START": start}
    extra.update(env or {})
    # Wine itself for the debugger channel: the build's wine-run.sh turns
    # every channel off.
    wine = [CONFIG["wine_run"]]
    if debug:
        import debug_channel
        extra["WINEDEBUG"] = debug_channel.WINEDEBUG
        wine = ["wine"]
    command = wine + [exe] + list(args)
    result_file = None
    if via_runner:
        result_file = os.path.join(CONFIG["scratch"], "runner-%d-%s.txt" % (os.getpid(), start))
        command = wine + [CONFIG["run_child"], to_windows(result_file), to_windows(exe)] + list(args)
    began = time.monotonic()
    p = subprocess.Popen(command, env=wine_env(extra), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=stdin if stdin is not None else subprocess.DEVNULL, cwd=cwd)
    stdout, stderr = collect_output(p, timeout, command)
    elapsed = time.monotonic() - began
    code = p.returncode
    # The runner writes the full code once it has run the launcher (not when
    # it could not start it).
    if via_runner and os.path.exists(result_file):
        with open(result_file) as f:
            code = int(f.read().strip())
        os.remove(result_file)
    result = Result(code, stdout, stderr, start, elapsed)
    if debug:
        import debug_channel
        result.stderr, result.texts = debug_channel.split(stderr)
    return result


def app_payload(extra_files=(), app=None):
    """Raw entries: the test application first, then file_holder.exe and
    the given (name, bytes) files."""
    from payloads import entries
    with open(app or CONFIG["test_app"], "rb") as f:
        module = f.read()
    with open(CONFIG["file_holder"], "rb") as f:
        holder = f.read()
    return entries([("test_app.dll", module), ("file_holder.exe", holder)] + list(extra_files))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    """Writes data to path; returns path."""
    with open(path, "wb") as f:
        f.write(data)
    return path


def digest(data):
    return hashlib.sha256(data).hexdigest()


def content_digest(data, piece=1 << 20):
    """A file's digest as the cache list records it (formats/sha256.h)."""
    if len(data) <= piece:
        return digest(data)
    return hashlib.sha256(b"".join(hashlib.sha256(data[at:at + piece]).digest()
                                   for at in range(0, len(data), piece))).hexdigest()


def parallel(function, rows, workers=6):
    """function(row) for every row, a few launches at a time; the results in
    the order of the rows."""
    with ThreadPoolExecutor(workers) as pool:
        return list(pool.map(function, rows))


def text_mode(text):
    """What the launcher's text-mode stream puts in a pipe or file."""
    return text.encode("ascii").replace(b"\n", b"\r\n")


def entries_below(path):
    """Sorted relative names of everything below path, links not followed."""
    found = []
    for directory, names, files in os.walk(path):
        found += [os.path.relpath(os.path.join(directory, n), path) for n in names + files]
    return sorted(found)


def file_tree(top):
    """{name with backslashes: bytes} of every file below top."""
    files = {}
    for directory, _, names in os.walk(top):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, top).replace(os.sep, "\\")] = f.read()
    return files


def write_tree(top, files):
    """Writes files ({relative name: bytes}, its parts between '/' or '\\') below top; returns top."""
    for name, data in files.items():
        path = os.path.join(top, *name.replace("\\", "/").split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return top
