#!/usr/bin/env python3
"""The unpacking process's resident set while the application runs, for a
600 MB payload.

    python3 bench/bench_resident.py [--runs N]

Uses run_bench.py's set-up (the fixed layout, the main build, a Wine prefix
of its own). The tree is the tests' application (test_app.dll) and twelve
files of 50 MB of random bytes (600 MB that do not compress: the payload
is about that large), packed by onefile at level 1 (the framed form). The
launcher runs the application with --sleep: one second after its second
run has appeared, while the application sleeps and the first run only
waits, the first run's VmRSS (with RssFile, the image's pages, and
RssAnon, its own memory) is read from /proc; the time from the start to
the second run's appearance is the unpacking's (with the start and the
leftover sweep). The same payload is linked a
second time into a launcher whose payload pages are kept (the call that
gives them back wrapped to do nothing, -Wl,--wrap), as it was before they
were given back. Rounds are interleaved; medians; the machine's load is
printed. Not a test: it prints figures only."""

import argparse
import os
import random
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True
import run_bench as rb  # noqa: E402

FILES, FILE_SIZE = 12, 50000000
SLEEP_MS = 4000
GOAL_MIB = 64


def write_tree(app_dir, module):
    os.makedirs(app_dir, exist_ok=True)
    path = os.path.join(app_dir, "test_app.dll")
    if not os.path.exists(path) or open(path, "rb").read() != module:
        with open(path, "wb") as f:
            f.write(module)
    for i in range(FILES):
        path = os.path.join(app_dir, "data%02d.bin" % i)
        if not os.path.exists(path) or os.path.getsize(path) != FILE_SIZE:
            with open(path + ".part", "wb") as f:
                f.write(random.Random(600 + i).randbytes(FILE_SIZE))
            os.replace(path + ".part", path)


def kept_pages_launcher(harness, link_dir, payload):
    """The launcher's library with release_payload_pages made a no-op where
    the child's start calls it."""
    stub = os.path.join(link_dir, "keep_pages.cpp")
    with open(stub, "w") as f:
        f.write('extern "C" void __wrap__Z21release_payload_pagesv(void) {}\n')
    stub_object = os.path.join(link_dir, "keep_pages.o")
    subprocess.run([harness.CONFIG["cxx"], "-c", "-O2", stub, "-o", stub_object], check=True)
    return harness.link_launcher(link_dir, payload, name="pages_kept", link=True,
                                 extra_link=[stub_object, "-Wl,--wrap=_Z21release_payload_pagesv"])


def status_kib(pid):
    """VmRSS, RssFile and RssAnon of a process, in KiB."""
    figures = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssFile", "RssAnon"):
                figures[key] = int(value.split()[0])
    return figures


def measure(harness, wine, exe):
    """The first run's resident figures while the application sleeps."""
    from processes import live_processes
    start = harness.new_start()
    env = dict(wine.env, QUARLE_ONEFILE_START=start)
    began = time.monotonic()
    p = subprocess.Popen(["wine", exe, "--sleep=%d" % SLEEP_MS, "--exit=0"], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Both runs: the first as started (a Unix path), the second as the
    # first starts it (its Windows path); Wine's own processes of the
    # session have other images.
    image = os.path.basename(exe).encode()
    marker = ("QUARLE_ONEFILE_START=%s" % start).encode()
    figures = None
    while time.monotonic() - began < 120 and p.poll() is None:
        found = sorted((started, pid) for pid, argv, environment, started in live_processes()
                       if argv[0].replace(b"\\", b"/").rsplit(b"/", 1)[-1] == image and marker in environment)
        if len(found) >= 2:
            appeared = time.monotonic() - began
            time.sleep(1.0)
            figures = status_kib(found[0][1])
            figures["child_after"] = appeared
            break
        time.sleep(0.02)
    p.wait(timeout=120)
    if figures is None:
        sys.exit("no second run appeared for %s" % exe)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    config, programs, wine = rb.prepare()
    sys.path.insert(0, os.path.join(rb.ROOT, "tests", "e2e"))
    import harness
    data = os.path.join(rb.OUT, "resident")
    app_dir = os.path.join(data, "app")
    with open(config["test_app"], "rb") as f:
        module = f.read()
    rb.log("a tree of %d MB" % (FILES * FILE_SIZE // 1000000))
    write_tree(app_dir, module)
    exe = os.path.join(data, "resident.exe")
    if not rb.newer(exe, config["onefile"], *[os.path.join(app_dir, n) for n in os.listdir(app_dir)]):
        rb.log("packing")
        subprocess.run(rb.packer_command(config, app_dir, 1, exe, module="test_app.dll"), check=True)
    payload = rb.payload_of(exe)
    link_dir = os.path.join(data, "link")
    os.makedirs(link_dir, exist_ok=True)
    kept = kept_pages_launcher(harness, link_dir, payload)
    load = os.getloadavg()
    wine.start_keeper()
    rows = {"given back": [], "kept": []}
    try:
        for _ in range(args.runs):
            rows["given back"].append(measure(harness, wine, exe))
            rows["kept"].append(measure(harness, wine, kept))
    finally:
        wine.stop_keeper()
    print("payload: %.1f MB; load average %.1f %.1f %.1f; %d runs each" %
          (len(payload) / 1e6, load[0], load[1], load[2], args.runs))
    print("| the unpacking process while the application runs, %d MB payload | VmRSS | RssFile | RssAnon | "
          "start to second run | goal |" % round(len(payload) / 1e6))
    print("|---|---|---|---|---|---|")
    for label, samples in rows.items():
        median = {key: statistics.median(s[key] for s in samples) / 1024 for key in ("VmRSS", "RssFile", "RssAnon")}
        after = statistics.median(s["child_after"] for s in samples)
        goal = "≤ %d MiB: %s" % (GOAL_MIB, "met" if median["VmRSS"] <= GOAL_MIB else "not met")
        print("| payload pages %s | %.1f MiB | %.1f MiB | %.1f MiB | %.3f s | %s |" %
              (label, median["VmRSS"], median["RssFile"], median["RssAnon"], after,
               goal if label == "given back" else ""))


if __name__ == "__main__":
    main()
