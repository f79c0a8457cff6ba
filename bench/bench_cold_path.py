#!/usr/bin/env python3
"""The cold path's figures: a 64 MiB single file decoded on every processor
and on one, a 64 MiB program packed, and a chatty application on a pipe.

    python3 bench/bench_cold_path.py [--runs N]

Uses run_bench.py's programs, prefix, runner and floors. The tree is
bench_app.dll and one 64 MiB file of machine-code-like bytes
(bench_data.code_bytes), packed by onefile at level 19 (the framed form);
the same stream as one frame (native zstd -19 -T0) is the single-frame
payload of earlier packers, linked both into a launcher ("single-frame
launcher", today's one-thread decode) and into the floor program (decode
alone, one thread). Both payloads are also linked into bench_unpack.exe,
which runs the launcher's own unpack_payload in one process (no process
start, sweep or child) on all processors and on one (its affinity), with
the files written or with every write discarded (the decoding alone). The
launchers run on one processor under taskset; an uncounted run there on
each side of the pair keeps either from being the first after runs on all
processors, which is slower whichever it is. The program row packs bench_program.exe with a 64 MiB
overlay of the same bytes (a generated image of that size; it runs as the
bare program does) and starts it packed and bare. The chatty row runs the
tests' application (test_app.dll --chatty=3000: 3,000 short lines on each
of stdout and stderr, both pipes) packed and under the tests' module_host
(the same code as a console program), and with --chatty=0 for the start-up
difference. Rounds are interleaved; medians; the machine's load is printed.
Writes build/bench/table-cold.md and the figures of every round to
build/bench/results-cold.json. The real program's row is
bench_real_program.py's."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True
import bench_data  # noqa: E402
import run_bench as rb  # noqa: E402

SIZE = 64 << 20


def write_once(path, make):
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path + ".part", "wb") as f:
            f.write(make())
        os.replace(path + ".part", path)


def single_frame_launcher(harness, link_dir, name, payload_file, config):
    return rb.link_launcher(harness, link_dir, name, payload_file + ".single", config)


def run_timed(runner, exe, args, processes):
    values, _ = runner.run(exe, args, processes=processes)
    return {"total": rb.seconds(values["ended"] - values["spawn"]), "parent_peak_private": values["parent_peak_pagefile"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    config, programs, wine = rb.prepare()
    sys.path.insert(0, os.path.join(rb.ROOT, "tests", "e2e"))
    import harness
    data = os.path.join(rb.OUT, "cold")
    link_dir = os.path.join(data, "link")
    os.makedirs(link_dir, exist_ok=True)

    big = os.path.join(data, "big.bin")
    write_once(big, lambda: bench_data.code_bytes(bench_data.random.Random(64), SIZE))
    app_dir = os.path.join(data, "app")
    os.makedirs(app_dir, exist_ok=True)
    shutil.copy(programs["bench_app"], os.path.join(app_dir, "bench_app.dll"))
    if not os.path.exists(os.path.join(app_dir, "big.bin")):
        os.link(big, os.path.join(app_dir, "big.bin"))
    payload = os.path.join(data, "payload_L19.bin")
    info = rb.pack(config, app_dir, 19, payload, "cold-single-64", native=True)
    framed = payload + ".exe"
    single = single_frame_launcher(harness, link_dir, "single", payload, config)
    floor = rb.link_floor(link_dir, "floor", payload, programs, config)
    unpack_framed = rb.link_unpack(link_dir, "unpack_framed", payload, programs, config)
    unpack_single = rb.link_unpack(link_dir, "unpack_single", payload + ".single", programs, config)

    program_dir = os.path.join(data, "program")
    os.makedirs(program_dir, exist_ok=True)
    image = os.path.join(program_dir, "bench_program.exe")
    with open(programs["bench_program"], "rb") as f:
        program_bytes = f.read()
    if not os.path.exists(image) or os.path.getsize(image) != len(program_bytes) + SIZE:
        with open(image, "wb") as f, open(big, "rb") as b:
            f.write(program_bytes + b.read())
    program_payload = os.path.join(data, "program_L19.bin")
    rb.pack(config, program_dir, 19, program_payload, "cold-program-64", native=False, module="bench_program.exe")

    chatty_payload = os.path.join(data, "chatty.bin")
    from payloads import payload as single_payload
    chatty = harness.link_launcher(link_dir, single_payload(harness.app_payload()), name="chatty")
    host = harness.CONFIG["module_host"]
    app_win = wine.windows_path(harness.CONFIG["test_app"])

    scratch = os.path.join(data, "runs")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    runner = rb.Runner(wine, programs, scratch)
    cpu = str(min(os.sched_getaffinity(0)))

    def one_core(action):
        def run(r):
            runner.command_prefix = ["taskset", "-c", cpu]
            try:
                return action(r)
            finally:
                runner.command_prefix = ()
        return run

    plan = [
        ("framed", lambda r: rb.run_launcher(runner, framed, r == 0)),
        ("single", lambda r: rb.run_launcher(runner, single, r == 0)),
        ("decode", lambda r: rb.run_decode(runner, floor)),
        # The first run on the one processor after runs on all of them is
        # slower whichever launcher it is (measured: 0.02-0.04 s); an
        # uncounted one on each side of the pair takes that place.
        ("settle_one", one_core(lambda r: rb.run_launcher(runner, single, False))),
        ("framed_one", one_core(lambda r: rb.run_launcher(runner, framed, False))),
        ("single_one", one_core(lambda r: rb.run_launcher(runner, single, False))),
        ("settle_one", one_core(lambda r: rb.run_launcher(runner, single, False))),
        ("unpack_all", lambda r: rb.run_unpack(runner, unpack_framed, 0)),
        ("unpack_one", lambda r: rb.run_unpack(runner, unpack_framed, 1)),
        ("unpack_single_one", lambda r: rb.run_unpack(runner, unpack_single, 1)),
        ("decode_all", lambda r: rb.run_unpack(runner, unpack_framed, 0, discard=True)),
        ("decode_one", lambda r: rb.run_unpack(runner, unpack_framed, 1, discard=True)),
        ("decode_single_one", lambda r: rb.run_unpack(runner, unpack_single, 1, discard=True)),
        ("program_packed", lambda r: rb.run_program(runner, program_payload + ".exe", True)),
        ("program_bare", lambda r: rb.run_program(runner, image, False)),
        ("chatty_packed", lambda r: run_timed(runner, chatty, ["--chatty=3000"], ["chatty.exe", "chatty.exe"])),
        ("chatty_plain", lambda r: run_timed(runner, host, [app_win, "--chatty=3000"], ["module_host.exe"])),
        ("quiet_packed", lambda r: run_timed(runner, chatty, ["--chatty=0"], ["chatty.exe", "chatty.exe"])),
        ("quiet_plain", lambda r: run_timed(runner, host, [app_win, "--chatty=0"], ["module_host.exe"])),
    ]
    cases = {}
    load_before = os.getloadavg()
    wine.start_keeper()
    try:
        for round_number in range(args.runs + 1):
            rb.log("round %d of %d" % (round_number, args.runs) if round_number else "checking round (not counted)")
            order = plan if round_number % 2 == 0 else list(reversed(plan))
            for name, action in order:
                figures = action(round_number)
                figures["round"] = round_number
                cases.setdefault(name, []).append(figures)
    finally:
        wine.stop_keeper()
        rb.reap([], timeout=0)
    for name, figures in cases.items():
        if name in ("framed", "single") and figures[0].get("tree_files") not in (None, 2):
            print("CHECK FAILED: %s unpacked %r files" % (name, figures[0].get("tree_files")))
        if name.startswith(("unpack_", "decode_")) and any(f["files"] != 2 for f in figures):
            print("CHECK FAILED: %s made %r files" % (name, [f["files"] for f in figures]))
        cases[name] = [f for f in figures if f["round"] > 0]

    def med(name, key):
        return rb.median(cases[name], key)

    def ratio(a, ka, b, kb):
        return rb.paired_ratio(cases[a], ka, cases[b], kb)

    rows = []

    def row(text, value, floor, r, goal=None, unit="s"):
        verdict = "" if goal is None or r is None else "≤ %.2f×: %s" % (goal, "met" if r <= goal else "missed")
        rows.append((text, rb.fmt(value, unit), rb.fmt(floor, unit), "%.2f×" % r if r else "n/a", verdict))

    # The decoding's own goal is bench_unpack's row below: this one also
    # holds the process start, the sweep and the writes.
    row("a 64 MiB single file: framed launcher's unpacking / one-thread decode alone (floor)",
        med("framed", "parent_part"), med("decode", "decode"), ratio("framed", "parent_part", "decode", "decode"))
    row("  framed launcher's unpacking / single-frame launcher's unpacking (today's, one thread)",
        med("framed", "parent_part"), med("single", "parent_part"), ratio("framed", "parent_part", "single", "parent_part"))
    row("one processor (taskset): framed launcher's unpacking / single-frame launcher's",
        med("framed_one", "parent_part"), med("single_one", "parent_part"),
        ratio("framed_one", "parent_part", "single_one", "parent_part"), 1.0)
    processors = cases["unpack_all"][0]["processors"]
    row("the launcher's own unpacking in one process (bench_unpack: decode and write, no process start), framed: "
        "all %d processors / one" % processors, med("unpack_all", "unpack"), med("unpack_one", "unpack"),
        ratio("unpack_all", "unpack", "unpack_one", "unpack"))
    row("  the same with the writes discarded (decoding, files created empty): all %d processors / one" % processors,
        med("decode_all", "unpack"), med("decode_one", "unpack"), ratio("decode_all", "unpack", "decode_one", "unpack"),
        0.35)
    row("  one processor: framed / single-frame payload (the launcher's single-frame path), decode and write",
        med("unpack_one", "unpack"), med("unpack_single_one", "unpack"),
        ratio("unpack_one", "unpack", "unpack_single_one", "unpack"), 1.0)
    row("  one processor, writes discarded: framed / single-frame payload",
        med("decode_one", "unpack"), med("decode_single_one", "unpack"),
        ratio("decode_one", "unpack", "decode_single_one", "unpack"), 1.0)
    size_ratio = info["bytes"] / info["native_bytes"] if info.get("native_bytes") else None
    rows.append(("payload size: framed / single frame, level 19", "%d B" % info["bytes"],
                 "%d B" % info.get("native_bytes", 0), "%.4f×" % size_ratio if size_ratio else "n/a",
                 "≤ 1.01×: %s" % ("met" if size_ratio and size_ratio <= 1.01 else "missed")))
    row("parent's peak private, framed launcher, all threads", med("framed", "parent_peak_private"), None, None,
        unit="MiB")
    # A generated image whose bare start never reads its overlay: the real
    # program's row, with the goal, is bench_real_program.py's.
    row("a 64 MiB program (generated) packed: time to program entry / bare start", med("program_packed", "time_to_entry"),
        med("program_bare", "time_to_entry"), ratio("program_packed", "time_to_entry", "program_bare", "time_to_entry"))
    start_difference = [p["total"] - q["total"] for p, q in zip(cases["quiet_packed"], cases["quiet_plain"])]
    beyond = [(p["total"] - d) / q["total"] for p, q, d in zip(cases["chatty_packed"], cases["chatty_plain"],
                                                              start_difference)]
    row("3,000 lines on each stream to a pipe: packed minus the start-up difference / plain",
        med("chatty_packed", "total"), med("chatty_plain", "total"), statistics.median(beyond), 1.05)
    row("  start-up difference (--chatty=0: packed minus plain)", statistics.median(start_difference), None, None)
    text = "| figure | launcher | floor | ratio | goal |\n|---|---|---|---|---|\n"
    text += "".join("| %s |\n" % " | ".join(r) for r in rows)
    header = "cold path, %d rounds, nproc %d, load average before %.1f, after %.1f (machine shared)\n\n" % (
        args.runs, len(os.sched_getaffinity(0)), load_before[0], os.getloadavg()[0])
    with open(os.path.join(rb.OUT, "table-cold.md"), "w") as f:
        f.write(header + text)
    with open(os.path.join(rb.OUT, "results-cold.json"), "w") as f:
        json.dump(cases, f, indent=1)
    print(header + text)


if __name__ == "__main__":
    main()
