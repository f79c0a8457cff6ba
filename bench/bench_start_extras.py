#!/usr/bin/env python3
"""What the parent's two extra start steps cost: the hidden end-of-session
window and the leftover sweep.

    python3 bench/bench_start_extras.py [--runs N]

Needs a build (bash scripts/build.sh). Links two launchers with the same tiny
payload from the project's library (tests/e2e/harness.py): the launcher as it
is, one whose library has the window replaced by an empty step, and one
with both steps replaced. Runs each
under Wine in the build's prefix (null display driver, so the window is
made), interleaved, N times (default 30) per phase, and prints the median
wall time of a whole launch (start to exit, the application returning at
once) and the time to the application (from the start to the clock reading
that the application prints first), mean and median, for three states of
the temporary directory:

  - no other folders;
  - 1,000 unrelated folders ("bench_unrelated_NNNN");
  - 1,000 folders with the sweep's names whose start times were handed in
    (so the sweep must look at them, and keeps them): the look-up bound
    shows here.

The folders are made before a phase and removed after it. Not a test: it
prints figures only. Do not run it while the tests run (same prefix)."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
os.environ.setdefault("ONEFILE_E2E_CONFIG", os.path.join(ROOT, "build", "win", "tests", "kit", "config.json"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
import payloads  # noqa: E402

# The steps left out, for comparison: each replaces the library member of
# the same name.
STUBS = {"end_session.": "void start_end_session_window(void) {}\n",
         "leftovers.": "void sweep_leftovers(void) {}\n"}


def library_without(library, work, name, prefixes):
    """A copy of the launcher's library whose members named by prefixes are
    empty steps."""
    copy = os.path.join(work, "libcore_%s.a" % name)
    shutil.copyfile(library, copy)
    ar = harness.CONFIG["cxx"].replace("g++-posix", "ar").replace("g++", "ar")
    members = subprocess.run([ar, "t", copy], check=True, stdout=subprocess.PIPE, text=True).stdout.split()
    for prefix in prefixes:
        member = [m for m in members if m.startswith(prefix)]
        if len(member) != 1:
            sys.exit("library member %s* not found" % prefix)
        stub_directory = os.path.join(work, name)
        os.makedirs(stub_directory, exist_ok=True)
        source = os.path.join(stub_directory, "stub.cpp")
        with open(source, "w") as f:
            f.write(STUBS[prefix])
        stub_object = os.path.join(stub_directory, member[0])
        subprocess.run([harness.CONFIG["cxx"], "-c", "-O2", source, "-o", stub_object], check=True)
        subprocess.run([ar, "r", copy, stub_object], check=True)
    return copy


def filetime_now():
    return (time.time_ns() // 100) + 116444736000000000


def launch(exe):
    """(time to the application, time to the launcher's end), in seconds."""
    began = time.monotonic()
    began_filetime = filetime_now()
    result = subprocess.run([harness.CONFIG["wine_run"], exe, "--print-time", "--exit=0"], env=harness.wine_env(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            timeout=120)
    elapsed = time.monotonic() - began
    if result.returncode != 0 or not result.stdout.startswith(b"now="):
        sys.exit("%s ended with %d: %r" % (exe, result.returncode, result.stdout))
    to_application = (int(result.stdout.split(b"=")[1].split()[0]) - began_filetime) / 1e7
    return to_application, elapsed


def make_folders(names):
    for name in names:
        os.makedirs(os.path.join(harness.TEMP, name))


def remove_folders(names):
    for name in names:
        shutil.rmtree(os.path.join(harness.TEMP, name), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()

    work = os.path.join(ROOT, "build", "bench", "start_extras")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    payload = payloads.payload(harness.app_payload())
    variants = [("without window and sweep", "neither", ["end_session.", "leftovers."]),
                ("sweep only", "sweep_only", ["end_session."]),
                ("as built", "as_built", [])]
    exes = []
    saved = harness.CONFIG["core_lib"]
    try:
        for _, name, prefixes in variants:
            harness.CONFIG["core_lib"] = library_without(saved, work, name, prefixes)
            exes.append(harness.link_launcher(work, payload, name=name, link=True))
    finally:
        harness.CONFIG["core_lib"] = saved

    # A server that outlives the launches, started away from our streams.
    subprocess.run(["wineserver", "-p", "600"], env=harness.wine_env(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    phases = [
        ("no other folders", []),
        ("1,000 unrelated folders", ["bench_unrelated_%04d" % i for i in range(1000)]),
        ("1,000 folders with the sweep's names", ["onefile_%d_%d" % (4000000000 + 4 * i, 100000000000000000 + i)
                                                   for i in range(1000)]),
    ]
    for exe in exes:  # warm up: caches, the server, the desktop
        for _ in range(3):
            launch(exe)
    print("tiny launch, %d runs each, interleaved; mean / median in ms, difference of the means" % args.runs)
    print("| temporary directory | figure | " + " | ".join(label for label, _, _ in variants) + " |")
    print("|---|---" + "|---" * len(variants) + "|")
    spreads = []
    for label, names in phases:
        make_folders(names)
        try:
            times = [[] for _ in exes]
            for _ in range(args.runs):
                for i, exe in enumerate(exes):
                    times[i].append(launch(exe))
        finally:
            remove_folders(names)
        for figure, index in (("time to application", 0), ("whole launch", 1)):
            series = [[run[index] * 1000 for run in t] for t in times]
            base = statistics.mean(series[0])
            cells = ["%.1f / %.1f" % (base, statistics.median(series[0]))] + [
                "%.1f / %.1f (%+.1f)" % (statistics.mean(t), statistics.median(t), statistics.mean(t) - base)
                for t in series[1:]]
            print("| %s | %s | %s |" % (label, figure, " | ".join(cells)))
        spreads.append("%s: " % label + "; ".join(
            "%s %.0f-%.0f ms" % (variant, min(r[1] for r in t) * 1000, max(r[1] for r in t) * 1000)
            for (variant, _, _), t in zip(variants, times)))
    print("whole launch, fastest-slowest:\n  " + "\n  ".join(spreads))
    subprocess.run(["wineserver", "-k"], env=harness.wine_env(), check=False)


if __name__ == "__main__":
    main()
