#!/usr/bin/env python3
"""What the progress window costs a slow start, under Wine with a real
(virtual) display.

    python3 bench/bench_progress.py [--runs N] [--megabytes M]

Needs a build (bash scripts/build.sh). Packs one tree (the tests'
test_app.dll and M MB of files, default 256, half of them random and half
repetitive, generated once below build/bench/progress/) at level 3 twice:
plainly, and with `--progress --progress-delay 0`, whose window then shows
for the whole unpacking. Times whole launches (wine start to end, the
application returning at once), interleaved, N rounds (default 7), on an
Xvfb display and in a Wine prefix of the script's own with the X11 driver
(build/bench/wineprefix-progress), the launchers' streams in files (under
Wine no window is made on a piped standard error). Checks once that the
window does show. Prints the medians and their ratio (goal: at most 1.02,
the unpacking's share of the launch slowed by no more than that) and the
load average; not a test."""

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from x_display import start_display, stop_display  # noqa: E402

OUT = os.path.join(ROOT, "build", "bench", "progress")
PREFIX = os.path.join(ROOT, "build", "bench", "wineprefix-progress")
CONFIG = json.load(open(os.path.join(ROOT, "build", "win", "tests", "kit", "config.json")))


def make_tree(megabytes):
    tree = os.path.join(OUT, "tree_%d" % megabytes)
    if not os.path.isdir(tree):
        os.makedirs(tree + ".tmp", exist_ok=True)
        with open(CONFIG["test_app"], "rb") as f, open(os.path.join(tree + ".tmp", "test_app.dll"), "wb") as out:
            out.write(f.read())
        rng = random.Random(38)
        for i in range(megabytes // 8):
            block = os.urandom(8 << 20) if i % 2 else bytes(rng.randrange(16) for _ in range(4096)) * 2048
            with open(os.path.join(tree + ".tmp", "data%03d.bin" % i), "wb") as out:
                out.write(block)
        os.rename(tree + ".tmp", tree)
    return tree


def pack(tree, name, *options):
    exe = os.path.join(OUT, name + ".exe")
    subprocess.run([CONFIG["onefile"], "pack", tree, "--module", "test_app.dll", "-o", exe, "--level", "3",
                    "--product", "Bench", "--execution-level", "asInvoker", "--quiet"] + list(options), check=True)
    return exe


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--megabytes", type=int, default=256)
    args = parser.parse_args()
    os.makedirs(OUT, exist_ok=True)
    tree = make_tree(args.megabytes)
    launchers = {"plain": pack(tree, "plain"), "window": pack(tree, "window", "--progress", "--progress-delay", "0")}
    display = start_display()
    if display is None:
        sys.exit("no free X display from :38 to :99")
    server, name = display
    env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=name)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not os.path.isfile(os.path.join(PREFIX, "system.reg")):
            subprocess.run(["wineboot", "-i"], env=env, **quiet)
            subprocess.run(["wineserver", "-w"], env=env, **quiet)
        subprocess.run(["wineserver", "-p", "900"], env=env, **quiet)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=env, **quiet)
        times = {key: [] for key in launchers}
        shown = False
        for round_number in range(args.runs + 1):
            for key, exe in launchers.items():
                with open(os.path.join(OUT, key + ".out"), "wb") as out, \
                        open(os.path.join(OUT, key + ".err"), "wb") as err:
                    began = time.monotonic()
                    process = subprocess.Popen(["wine", exe, "--exit=0"], env=env, stdin=subprocess.DEVNULL,
                                               stdout=out, stderr=err)
                    while key == "window" and not shown and process.poll() is None:
                        listing = subprocess.run(["xwininfo", "-root", "-tree"], env=env, stdout=subprocess.PIPE,
                                                 stderr=subprocess.DEVNULL).stdout.decode("utf-8", "replace")
                        shown = "Starting Bench\u2026" in listing
                    process.wait()
                    elapsed = time.monotonic() - began
                if process.returncode != 0:
                    sys.exit("%s ended with %d" % (key, process.returncode))
                if round_number > 0:  # the first round warms the caches
                    times[key].append(elapsed)
        if not shown:
            sys.exit("the progress window never showed")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, **quiet)
        stop_display(server)
    plain, window = (statistics.median(times[k]) for k in ("plain", "window"))
    print("tree: %d MB, %d rounds, load average %s" % (args.megabytes, args.runs,
                                                        " ".join("%.2f" % v for v in os.getloadavg())))
    print("| whole launch, %d MB, window shown from the start / without | %.3f s | %.3f s | %.3f× | ≤ 1.02× |"
          % (args.megabytes, window, plain, window / plain))


if __name__ == "__main__":
    main()
