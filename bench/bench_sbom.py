#!/usr/bin/env python3
"""The bill of materials' cost when packing, natively.

    python3 bench/bench_sbom.py [--runs N] [--levels 19,3] [--quick]

Needs a build (bash scripts/build.sh). Packs the full benchmark tree
(bench_data.py's "full": about 250 MB in 6,500 files, generated once below
build/bench/sbom/; --quick: the "quick" tree) with the host onefile, with a
bill of materials (the default) and without one (--no-sbom), interleaved, N
rounds per level (default 3), and prints the median wall times and their
ratio, the goal being at most 1.05 at the default level (19). Also prints
the resource's size and the time of `onefile sbom APP_DIR` (every file read
and hashed, nothing compressed). Prints figures; not a test."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import bench_data  # noqa: E402
from launcher_image import RT_RCDATA, Image  # noqa: E402

WORK = os.path.join(ROOT, "build", "bench", "sbom")


def timed(command):
    began = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - began


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--levels", default="19,3")
    parser.add_argument("--quick", action="store_true", help="the tiny tree: a smoke run")
    options = parser.parse_args()
    config = json.load(open(os.path.join(ROOT, "build", "win", "tests", "kit", "config.json")))
    onefile = config["onefile"]
    shape = "quick" if options.quick else "full"
    tree = os.path.join(WORK, shape)
    os.makedirs(WORK, exist_ok=True)
    with open(config["test_app"], "rb") as f:
        described = bench_data.generate_tree(tree, shape, f.read())
    print("tree: %s, %d files, %.0f MB; load average %.1f" % (
        shape, described["files"], described["bytes"] / 1e6, os.getloadavg()[0]))
    out = os.path.join(WORK, "out.exe")
    for level in [int(v) for v in options.levels.split(",")]:
        times = {"with": [], "without": []}
        for _ in range(options.runs):
            for kind, extra in (("with", []), ("without", ["--no-sbom"])):
                times[kind].append(timed([onefile, "pack", tree, "--module", "bench_app.dll", "-o", out,
                                          "--level", str(level), "--quiet"] + extra))
        with_median, without_median = statistics.median(times["with"]), statistics.median(times["without"])
        # The fastest runs too: on a busy machine they show the cost best.
        print("pack, level %d: with a bill of materials %.2f s, without %.2f s: %.3fx (goal at most 1.05 at "
              "level 19); fastest %.2f / %.2f s: %.3fx; runs %s / %s" % (
                  level, with_median, without_median, with_median / without_median, min(times["with"]),
                  min(times["without"]), min(times["with"]) / min(times["without"]),
                  ["%.2f" % t for t in times["with"]], ["%.2f" % t for t in times["without"]]))
    subprocess.run([onefile, "pack", tree, "--module", "bench_app.dll", "-o", out, "--level", "1", "--quiet"],
                   check=True)
    with open(out, "rb") as f:
        resource = Image(f.read()).resources()[(RT_RCDATA, 30, 0x409)]
    began = time.monotonic()
    document = subprocess.run([onefile, "sbom", tree, "--module", "bench_app.dll"], check=True,
                              stdout=subprocess.PIPE).stdout
    print("bill of materials: %d bytes of JSON, %d bytes as resource 30; sbom APP_DIR %.2f s" % (
        len(document), len(resource), time.monotonic() - began))
    os.remove(out)


if __name__ == "__main__":
    main()
