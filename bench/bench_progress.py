#!/usr/bin/env python3
"""What the progress window costs the unpacking, under Wine with a real
(virtual) display.

    python3 bench/bench_progress.py [--runs N] [--megabytes M]

Needs a build (bash scripts/build.sh). Packs one tree (the tests'
test_app.dll and M MB of files, default 256, half of them random and half
repetitive, generated once below build/bench/progress/) at level 3, and
links its payload into bench_unpack.exe twice (bench/bench_unpack.cpp: the
launcher's own unpacking timed inside one process): as the benchmark links
it, and with the progress window's objects, run with "window", whose
unpacking starts once the window shows (no delay), so that the window is
drawn and its bar moved for the whole unpacking. Runs both interleaved, N
rounds (default 7; --processors P keeps the process on P of them, the window's
thread included), on an Xvfb display of its own and in a Wine prefix of
its own with the X11 driver (build/bench/wineprefix-progress). Prints the
medians of the unpacking time and their ratio (goal: at most 1.02) with the
load average; not a test."""

import argparse
import getpass
import json
import os
import random
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from x_display import start_display, stop_display  # noqa: E402
from launcher_image import Image  # noqa: E402
import run_bench  # noqa: E402

OUT = os.path.join(ROOT, "build", "bench", "progress")
PREFIX = os.path.join(ROOT, "build", "bench", "wineprefix-progress")
CONFIG_FILE = os.path.join(ROOT, "build", "win", "tests", "kit", "config.json")
os.environ.setdefault("ONEFILE_E2E_CONFIG", CONFIG_FILE)


def make_tree(config, megabytes):
    tree = os.path.join(OUT, "tree_%d" % megabytes)
    if not os.path.isdir(tree):
        shutil.rmtree(tree + ".tmp", ignore_errors=True)
        os.makedirs(tree + ".tmp")
        shutil.copy(config["test_app"], os.path.join(tree + ".tmp", "test_app.dll"))
        rng = random.Random(38)
        for i in range(megabytes // 8):
            block = os.urandom(8 << 20) if i % 2 else bytes(rng.randrange(16) for _ in range(4096)) * 2048
            with open(os.path.join(tree + ".tmp", "data%03d.bin" % i), "wb") as out:
                out.write(block)
        os.rename(tree + ".tmp", tree)
    return tree


def unpackers(config, programs, tree):
    """(plain, with the window) bench_unpack.exe, the tree's payload linked in."""
    packed = os.path.join(OUT, "packed.exe")
    subprocess.run([config["onefile"], "pack", tree, "--module", "test_app.dll", "-o", packed, "--level", "3",
                    "--quiet"], check=True)
    payload_file = os.path.join(OUT, "payload.bin")
    with open(packed, "rb") as f, open(payload_file, "wb") as out:
        out.write(Image(f.read()).resources()[(10, 27, 0x409)])
    res_obj = run_bench.payload_resource(OUT, "unpack", payload_file, config)
    options = [o for o in config["image_link_options"].split(";") if o and "wWinMain" not in o]
    window_objects = [o for o in config["progress_window_objects"].split(";") if o]
    made = []
    # Both of the windows subsystem, as launchers that show the window are
    # (the window is never made for a console program), with wmain kept.
    options.append("-Wl,--subsystem,windows")
    for name, extra in (("unpack_plain", []), ("unpack_window", window_objects)):
        exe = os.path.join(OUT, name + ".exe")
        subprocess.run([config["cxx"], *options, "-o", exe, res_obj, programs["libbench_unpack_main"], *extra,
                        config["core_lib"], config["zstd_lib"], config["shell32_delay_lib"], "-ldelayimp", "-lntdll"],
                       check=True)
        made.append(exe)
    return made


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--megabytes", type=int, default=256)
    parser.add_argument("--processors", type=int, default=0, help="processors the unpacking may use (0: all)")
    args = parser.parse_args()
    run_bench.ensure_main_build()
    config = json.load(open(CONFIG_FILE))
    programs = run_bench.build_programs()
    os.makedirs(OUT, exist_ok=True)
    plain, window = unpackers(config, programs, make_tree(config, args.megabytes))
    display = start_display()
    if display is None:
        sys.exit("no free X display from :38 to :99")
    server, name = display
    env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=name)
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    temp = os.path.join(PREFIX, "drive_c", "users", getpass.getuser(), "Temp")
    times = {plain: [], window: []}
    try:
        if not os.path.isfile(os.path.join(PREFIX, "system.reg")):
            subprocess.run(["wineboot", "-i"], **quiet)
            subprocess.run(["wineserver", "-w"], **quiet)
        subprocess.run(["wineserver", "-p", "900"], **quiet)
        subprocess.run(["wine", "cmd", "/c", "exit"], **quiet)
        # The session's desktop is made by the first window: a program of the
        # tests' own makes it, so no timed run waits for it.
        subprocess.run(["wine", config["window_probe"], "watch", "none", "0"], **quiet)
        for round_number in range(args.runs + 1):
            for exe in (plain, window):
                directory = os.path.join(temp, "bench_progress_unpack")
                shutil.rmtree(directory, ignore_errors=True)
                result = os.path.join(OUT, "result.txt")
                if os.path.exists(result):
                    os.remove(result)
                command = ["wine", exe, str(args.processors), "C:" + directory.split("drive_c", 1)[1].replace("/", "\\"),
                           "Z:" + result.replace("/", "\\")] + (["window"] if exe == window else [])
                subprocess.run(command, timeout=300, **quiet)
                values = run_bench.read_values(result)
                shutil.rmtree(directory, ignore_errors=True)
                if "done" not in values:
                    sys.exit("%s did not unpack" % exe)
                if round_number > 0:  # the first round warms the caches
                    times[exe].append((values["done"] - values["began"]) / 1e7)
    finally:
        subprocess.run(["wineserver", "-k"], **quiet)
        stop_display(server)
    shown, bare = statistics.median(times[window]), statistics.median(times[plain])
    print("tree: %d MB, %d rounds, load average %s" % (args.megabytes, args.runs,
                                                        " ".join("%.2f" % v for v in os.getloadavg())))
    print("| unpacking, %d MB, %s: the progress window shown / without | %.3f s | %.3f s | %.3f× | ≤ 1.02× |"
          % (args.megabytes, "%d processor(s)" % args.processors if args.processors else "all processors",
             shown, bare, shown / bare))


if __name__ == "__main__":
    main()
