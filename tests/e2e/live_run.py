"""Launcher runs that a test watches while they go on: their output lines
as they come (with the time each arrived), a line sent to their standard
input, their Wine processes on the Unix side (to signal them), and a
current directory that a faulty clean-up may empty without harm.

Contract: LiveRun starts at once; wait_for() blocks until a stdout line
with the given key arrives; finish() waits for the end and returns a
harness.Result (with the full 32-bit code when started via the runner)."""

import os
import subprocess
import threading
import time

import harness
from processes import live_processes


def guarded_directory(parent):
    """A current directory for launcher runs, with a sentinel file and
    sub-directory: a clean-up that strays into it shows as a missing
    sentinel instead of lost sources."""
    path = os.path.join(parent, "cwd")
    os.makedirs(os.path.join(path, "sub"), exist_ok=True)
    for name in ("sentinel.txt", os.path.join("sub", "sentinel.txt")):
        with open(os.path.join(path, name), "w") as f:
            f.write("keep")
    return path


def sentinels_left(path):
    return sorted(os.path.relpath(os.path.join(d, f), path)
                  for d, _, files in os.walk(path) for f in files)


SENTINELS = sorted(["sentinel.txt", os.path.join("sub", "sentinel.txt")])


def deep_name(length, leaf):
    """A payload name of exactly `length` units: components of 100 units
    (each within the file system's 255) and a leaf padded to fit."""
    parts, total = [], 0
    while total + 101 + len(leaf) < length:
        parts.append(("d%d" % len(parts)).ljust(100, "x"))
        total += 101
    name = "\\".join(parts + [leaf.rjust(length - total, "f")])
    assert len(name) == length
    return name


def module_dir_unix(result_or_text):
    text = result_or_text if isinstance(result_or_text, str) else result_or_text.value("module_dir")
    return harness.to_unix(text)


class LiveRun:
    def __init__(self, exe, args=(), env=None, via_runner=False, cwd=None, start=None):
        self.exe = exe
        self.start = start or harness.new_start()
        extra = {"QUARLE_ONEFILE_START": self.start}
        extra.update(env or {})
        command = [harness.CONFIG["wine_run"], exe] + list(args)
        self.result_file = None
        if via_runner:
            self.result_file = os.path.join(harness.CONFIG["scratch"],
                                            "live-%d-%s.txt" % (os.getpid(), self.start))
            command = [harness.CONFIG["wine_run"], harness.CONFIG["run_child"],
                       harness.to_windows(self.result_file), harness.to_windows(exe)] + list(args)
        self.lines = {"stdout": [], "stderr": []}
        self.changed = threading.Condition()
        self.began = time.monotonic()
        self.process = subprocess.Popen(command, env=harness.wine_env(extra), cwd=cwd,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.readers = [threading.Thread(target=self._read, args=(name, stream), daemon=True)
                        for name, stream in (("stdout", self.process.stdout),
                                             ("stderr", self.process.stderr))]
        for reader in self.readers:
            reader.start()
        self.ended_at = None

    def _read(self, name, stream):
        for raw in iter(stream.readline, b""):
            with self.changed:
                self.lines[name].append((time.monotonic(), raw))
                self.changed.notify_all()
        with self.changed:
            self.lines[name].append((time.monotonic(), None))
            self.changed.notify_all()

    def _find(self, name, key):
        for at, raw in self.lines[name]:
            if raw is None:
                continue
            text = raw.decode("utf-8", "replace").rstrip("\r\n")
            if text == key or text.startswith(key + "="):
                return at, text[len(key) + 1:]
        return None

    def wait_for(self, key, stream="stdout", timeout=60):
        """The value of the first line "key=value" (or "" for a line that
        is just key), once it has arrived; fails when the stream ends or
        the time is up."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                found = self._find(stream, key)
                if found is not None:
                    return found[1]
                ended = self.lines[stream] and self.lines[stream][-1][1] is None
                left = deadline - time.monotonic()
                if ended or left <= 0:
                    raise AssertionError("no %r line on %s; got %r" % (key, stream, self.text()))
                self.changed.wait(left)

    def arrival(self, key, stream="stdout"):
        with self.changed:
            found = self._find(stream, key)
        return None if found is None else found[0]

    def release(self):
        """Ends the application's --wait-stdin."""
        self.process.stdin.write(b"\n")
        self.process.stdin.flush()

    def text(self, stream="stdout"):
        return b"".join(raw for _, raw in self.lines[stream] if raw is not None).decode("utf-8", "replace")

    def finish(self, timeout=60):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("launcher still running after %s s: %r" % (timeout, self.text()))
        self.ended_at = time.monotonic()
        for reader in self.readers:
            reader.join(10)
        self.process.stdout.close()
        self.process.stderr.close()
        code = self.process.returncode
        if self.result_file is not None:
            with open(self.result_file) as f:
                code = int(f.read().strip())
            os.remove(self.result_file)
        stdout = b"".join(raw for _, raw in self.lines["stdout"] if raw is not None)
        stderr = b"".join(raw for _, raw in self.lines["stderr"] if raw is not None)
        return harness.Result(code, stdout, stderr, self.start, self.ended_at - self.began)

    def wine_pids(self):
        """Unix pids of this run's launcher processes (parent first): Wine
        shows the Windows command line as cmdline, and the run's unique
        start time is in the environment that both inherited."""
        exe_text = harness.to_windows(self.exe).encode()
        marker = ("QUARLE_ONEFILE_START=%s" % self.start).encode()
        found = sorted((started, pid) for pid, argv, environment, started in live_processes()
                       if argv[0] == exe_text and marker in environment)
        return [pid for _, pid in found]
