#!/usr/bin/env python3
"""The extract-once cache against its floors, under Wine.

    python3 bench/bench_cache.py [--runs N] [--sizes 1mb,64mb,64mb-one,250mb]

Needs a build (bash scripts/build.sh). For each tree (bench_data.py's
"cache_1mb", "cache_64mb", "cache_64mb_one" (one 64 MB file beside the
module) and the full benchmark's "full", about 250 MB in 6,500 files;
generated once below build/bench/) it packs, at level 3 and as console programs, a cache
launcher of the DLL form (the tests' test_app.dll), a cache launcher of the
program form (the tests' test_program.exe with its DLL) and a per-run
launcher of the DLL form, and times whole launches (wine start to end, the
application returning at once), interleaved, N rounds (default 7):

  - second start (cache filled) / plain start: the DLL form against a bare
    process that loads the same DLL from an unpacked copy of the tree and
    calls run_code (tests/tools/module_host.cpp); the program form against a
    bare program that starts the unpacked program and waits
    (tests/tools/run_child.cpp);
  - the check's time per MB: from the second starts of the smallest and the
    largest tree (every file read and hashed on every start);
  - first start (cache folder removed before each) / today's per-run start;
  - second start / a program that opens, reads and holds the same files and
    then loads the DLL (bench_held_load.cpp): what the check costs beyond
    the reading and holding every start does;
  - a second start with FOREIGN_NAMES other names (empty files) in its cache
    folder / the same start with a clean folder, for the smallest tree;
  - the hold of the folders above, timed in one process (bench_chain.cpp,
    medians of CHAIN_ROUNDS): the cache folder's way, and a per-run target
    directory's in the temporary directory (the DLL form holds that twice:
    the parent and the second run).

Also prints SHA-256's speed on this machine natively (with the SHA
extensions and without). Prints medians; not a test. Runs in the build's
Wine prefix: not while the tests run."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
os.environ.setdefault("ONEFILE_E2E_CONFIG", os.path.join(ROOT, "build", "win", "tests", "kit", "config.json"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import bench_data  # noqa: E402
import harness  # noqa: E402
import run_bench  # noqa: E402

WORK = os.path.join(ROOT, "build", "bench", "cache")
SHAPES = {"1mb": "cache_1mb", "64mb": "cache_64mb", "64mb-one": "cache_64mb_one", "250mb": "full"}
LOCAL = os.path.join(harness.PREFIX, "drive_c", "users", os.environ.get("USER") or "root", "AppData", "Local")
FOREIGN_NAMES = 20000
CHAIN_ROUNDS = 200


def sha256_speed():
    """MB/s of the launcher's SHA-256, native, with and without extensions."""
    source = os.path.join(WORK, "sha_speed.cpp")
    with open(source, "w") as f:
        f.write('#include "formats/sha256.h"\n#include <chrono>\n#include <stdio.h>\n#include <vector>\n'
                'int main(){std::vector<unsigned char> b(256<<20,7);unsigned char d[32];\n'
                'for(int e=1;e>=0;--e){bool used=sha256_use_extensions(e);auto t=std::chrono::steady_clock::now();\n'
                'sha256_digest(b.data(),b.size(),d);double s=std::chrono::duration<double>('
                'std::chrono::steady_clock::now()-t).count();printf("%s %.0f\\n",used?"extensions":"portable",256/s);}}\n')
    program = os.path.join(WORK, "sha_speed")
    subprocess.run(["g++", "-O2", "-std=c++17", "-I", ROOT, source, os.path.join(ROOT, "formats", "sha256.cpp"),
                    "-o", program], check=True)
    return subprocess.run([program], stdout=subprocess.PIPE, check=True, text=True).stdout.split("\n")


def pack(tree, module, name, extra):
    exe = os.path.join(WORK, name + ".exe")
    # A console launcher, as the floors are console programs: a windows one
    # has no console, so under Wine its console child starts a console host
    # of its own (about 20 ms) that the floor's child does not.
    subprocess.run([harness.CONFIG["onefile"], "pack", tree, "--module", module, "-o", exe, "--level", "3",
                    "--quiet", "--execution-level", "asInvoker", "--subsystem", "console"] + extra, check=True)
    return exe


def chain_holds(programs, cache_folder):
    """{label: (median us, least us, directories held)} of bench_chain.exe
    for the cache folder's way (links allowed within local application data,
    as a start allows them) and a per-run directory's in the temporary
    directory (links allowed anywhere)."""
    cache = [n for n in os.listdir(cache_folder) if "-" in n][0]
    target = os.path.join(harness.TEMP, "onefile_bench_chain")
    os.makedirs(target, exist_ok=True)
    result = os.path.join(WORK, "chain.txt")
    subprocess.run([harness.CONFIG["wine_run"], programs["bench_chain"], harness.to_windows(result), str(CHAIN_ROUNDS),
                    harness.to_windows(os.path.join(cache_folder, cache)), str(len(harness.to_windows(LOCAL))),
                    harness.to_windows(target), str(1 << 30)], env=harness.wine_env(), check=True)
    os.rmdir(target)
    found = {}
    with open(result, encoding="utf-8", errors="replace") as f:
        for label, line in zip(("cache folder", "per-run target directory"), f.read().splitlines()):
            _, median_us, least_us, held = line.split("\t")
            found[label] = (int(median_us), int(least_us), int(held))
    return found


def timed(command):
    # A blocking wait, with a timer for the limit: subprocess's own timeout
    # polls the child at up to 50 ms steps, which every figure then shows.
    began = time.monotonic()
    process = subprocess.Popen(command, env=harness.wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    limit = threading.Timer(600, process.kill)
    limit.start()
    code = process.wait()
    elapsed = time.monotonic() - began
    limit.cancel()
    if code != 0:
        sys.exit("%s ended with %d" % (command, code))
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--sizes", default="1mb,64mb,64mb-one,250mb")
    args = parser.parse_args()
    os.makedirs(WORK, exist_ok=True)
    wine = harness.CONFIG["wine_run"]
    with open(harness.CONFIG["test_app"], "rb") as f:
        module = f.read()
    subprocess.run(["wineserver", "-p", "600"], env=harness.wine_env(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    speeds = sha256_speed()
    programs = run_bench.build_programs()
    rows = []
    seconds = {}
    chain = {}
    sizes = args.sizes.split(",")
    smallest = sizes[0]
    for size in sizes:
        tree = os.path.join(ROOT, "build", "bench", "cache_tree_" + size)
        described = bench_data.generate_tree(tree, SHAPES[size], module, module_name="test_app.dll")
        shutil.copyfile(harness.CONFIG["test_program"], os.path.join(tree, "app.exe"))
        shutil.copyfile(harness.CONFIG["program_helper"], os.path.join(tree, "program_helper.dll"))
        folders = {form: "onefile-bench-cache-%s-%s" % (form, size) for form in ("dll", "program", "crowded")}
        cached = pack(tree, "test_app.dll", "cached_dll_" + size, ["--cache", "--template",
                                                                  "{CACHE_DIR}\\" + folders["dll"]])
        crowded = pack(tree, "test_app.dll", "cached_crowded_" + size, ["--cache", "--template",
                                                                        "{CACHE_DIR}\\" + folders["crowded"]])
        cached_program = pack(tree, "app.exe", "cached_program_" + size,
                              ["--cache", "--template", "{CACHE_DIR}\\" + folders["program"]])
        per_run = pack(tree, "test_app.dll", "per_run_" + size, [])
        plain_module = harness.to_windows(os.path.join(tree, "test_app.dll"))
        plain_program = harness.to_windows(os.path.join(tree, "app.exe"))
        result_file = harness.to_windows(os.path.join(WORK, "run_child.txt"))
        variants = {
            "cache, second start (DLL form)": [wine, cached, "--exit=0"],
            "bare load of the DLL": [wine, harness.CONFIG["module_host"], plain_module, "--exit=0"],
            "open, read and hold the tree, load the DLL": [wine, programs["bench_held_load"],
                                                           harness.to_windows(tree), plain_module, "--exit=0"],
            "cache, second start (program form)": [wine, cached_program, "--exit=0"],
            "bare start of the program and wait": [wine, harness.CONFIG["run_child"], result_file, plain_program,
                                                   "--exit=0"],
            "plain program alone": [wine, plain_program, "--exit=0"],
            "cache, first start (DLL form)": [wine, cached, "--exit=0"],
            "per-run start (DLL form)": [wine, per_run, "--exit=0"],
        }
        if size == smallest:
            variants["cache, second start, %d other names in its folder" % FOREIGN_NAMES] = [wine, crowded, "--exit=0"]
        times = {label: [] for label in variants}
        for label, command in variants.items():  # warm up, and fill the caches
            timed(command)
        if size == smallest:
            folder = os.path.join(LOCAL, folders["crowded"])
            for i in range(FOREIGN_NAMES):
                open(os.path.join(folder, "foreign_%05d.txt" % i), "wb").close()
            chain = chain_holds(programs, os.path.join(LOCAL, folders["dll"]))
        for _ in range(args.runs):
            for label, command in variants.items():
                if label.startswith("cache, first start"):
                    shutil.rmtree(os.path.join(LOCAL, folders["dll"]), ignore_errors=True)
                times[label].append(timed(command))
                if label.startswith("cache, first start"):
                    timed(command)  # filled again for the second starts
        median = {label: statistics.median(t) for label, t in times.items()}
        seconds[size] = (described["bytes"], median, described["files"])
        print("\n%s tree: %d files, %.1f MB; medians of %d interleaved runs, seconds" %
              (size, described["files"], described["bytes"] / 1e6, args.runs))
        for label, value in median.items():
            print("  %-40s %.3f  (%s)" % (label, value, ", ".join("%.3f" % t for t in times[label])))
        rows.append(("second start / bare load of the DLL, %s" % size,
                     median["cache, second start (DLL form)"] / median["bare load of the DLL"]))
        rows.append(("second start / bare start and wait, program form, %s" % size,
                     median["cache, second start (program form)"] / median["bare start of the program and wait"]))
        rows.append(("second start / plain program alone, program form, %s" % size,
                     median["cache, second start (program form)"] / median["plain program alone"]))
        rows.append(("first start / per-run start, %s" % size,
                     median["cache, first start (DLL form)"] / median["per-run start (DLL form)"]))
        rows.append(("second start / open, read and hold the same files, load the DLL, %s" % size,
                     median["cache, second start (DLL form)"] / median["open, read and hold the tree, load the DLL"]))
        if size == smallest:
            rows.append(("second start with %d other names in its folder / with a clean folder, %s" %
                         (FOREIGN_NAMES, size), median["cache, second start, %d other names in its folder" %
                                                       FOREIGN_NAMES] / median["cache, second start (DLL form)"]))
        for folder in folders.values():
            shutil.rmtree(os.path.join(LOCAL, folder), ignore_errors=True)
    print("\n| figure | value |\n|---|---|")
    for label, value in rows:
        print("| %s | %.2fx |" % (label, value))
    if len(seconds) >= 2:
        small, large = min(seconds.values(), key=lambda v: v[0]), max(seconds.values(), key=lambda v: v[0])
        per_mb = (large[1]["cache, second start (DLL form)"] - small[1]["cache, second start (DLL form)"]) / (
            (large[0] - small[0]) / 1e6)
        print("| the check's time per MB (second starts, largest minus smallest tree) | %.2f ms |" % (per_mb * 1e3))
    if "64mb-one" in seconds:
        one = seconds["64mb-one"]
        per_mb = (one[1]["cache, second start (DLL form)"] - one[1]["bare load of the DLL"]) / (one[0] / 1e6)
        print("| the check's time per MB of one big file (second start less the bare load, 64mb-one) | %.2f ms |" %
              (per_mb * 1e3))
        if "64mb" in seconds:
            # The same bytes in 1,600 files instead of one.
            many = seconds["64mb"][1]["cache, second start (DLL form)"] - one[1]["cache, second start (DLL form)"]
            extra_files = seconds["64mb"][2] - one[2]
            print("| the check's time per file (second starts, 64mb less 64mb-one, per extra file) | %.3f ms |" %
                  (many / extra_files * 1e3))
    print("| SHA-256 natively, MB/s | %s |" % "; ".join(s for s in speeds if s))
    for label, (median_us, least_us, held) in chain.items():
        print("| hold of the folders above, %s (%d directories held) | %d us (least %d us) |" %
              (label, held, median_us, least_us))
    subprocess.run(["wineserver", "-k"], env=harness.wine_env(), check=False)


if __name__ == "__main__":
    main()
