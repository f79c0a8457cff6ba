#!/usr/bin/env python3
"""Concurrency soak: many launches of one real launcher at the same moment.

    python3 fuzz/soak.py --launches 100 --rounds 10

Links one launcher (built-in template "{TEMP}\\onefile_{PID}_{TIME}") with
the test application and file_holder.exe as its payload, then, each round,
starts every launch at once through run_child.exe (which reads the full
32-bit exit code). Nothing sets QUARLE_ONEFILE_START: each parent takes
{TIME} from the clock, as in real use. Every launch asks the application to
print its variables and module directory, to write and read back a file of
its own beside the module, and to end with an exit code of its own.

Checks: every exit code is the one asked for; every launch reports its own
target directory, named after its parent's identifier and start time, and no
two launches of the whole soak share one; write_read=ok everywhere; nothing
on stderr; and once a launch has ended its target directory is gone, so that
after the soak no onefile_* directory of these launches is left in Temp.
Also reported: process identifiers that Wine hands out again in later rounds
(they must never repeat within a round, where all parents live at once).

Exit status 0 when every check held, 1 otherwise; --summary-json writes the
figures."""

import argparse
import collections
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
os.environ.setdefault("ONEFILE_E2E_CONFIG", os.path.join(ROOT, "build", "win", "tests", "kit", "config.json"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
import payloads  # noqa: E402

DIR_NAME = re.compile(r"^onefile_(\d+)_(\d+)$")


def exit_value(round_index, launch):
    """A different code per launch, also above 2^31 and negative ones; never
    0 to 3 (the launcher's own codes) nor 259 (STILL_ACTIVE)."""
    if launch % 10 == 0:
        value = 2 ** 31 + round_index * 1000 + launch
    elif launch % 10 == 1:
        value = -(round_index * 1000 + launch + 1)
    else:
        value = 1000 + round_index * 1000 + launch
    return value, value & 0xFFFFFFFF


def filetime_now():
    return int((time.time() + 11644473600) * 10 ** 7)


def one_launch(exe, round_index, launch, barrier, timeout):
    value, expected = exit_value(round_index, launch)
    args = ["--print-env", "--print-dir", "--write-read=soak.txt", "--exit=%d" % value]
    barrier.wait()
    try:
        result = harness.run(exe, args, env={"QUARLE_ONEFILE_START": None}, via_runner=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"launch": launch, "problems": ["no end within %d s" % timeout]}
    except (OSError, ValueError) as e:
        return {"launch": launch, "problems": ["runner trouble: %s" % e]}
    problems = []
    if result.code != expected:
        problems.append("exit code %s, expected %d" % (result.code, expected))
    module_dir = result.value("module_dir")
    parent, start = result.value("QUARLE_ONEFILE_PARENT"), result.value("QUARLE_ONEFILE_START")
    if module_dir is None:
        problems.append("no module_dir")
    else:
        name = module_dir.rsplit("\\", 1)[-1]
        match = DIR_NAME.match(name)
        if not match or (match.group(1), match.group(2)) != (parent, start):
            problems.append("target dir %s does not match parent %s, start %s" % (name, parent, start))
        if os.path.exists(harness.to_unix(module_dir)):
            problems.append("target dir left behind: %s" % module_dir)
    if result.value("write_read") != "ok":
        problems.append("write_read=%s" % result.value("write_read"))
    if result.stderr:
        problems.append("stderr %r" % result.stderr[-300:])
    return {"launch": launch, "dir": module_dir, "parent": parent, "child": result.value("pid"),
            "start": start, "seconds": result.elapsed, "problems": problems,
            "stdout": result.stdout[-300:].decode("utf-8", "replace")}


def temp_onefile_dirs():
    try:
        return {n for n in os.listdir(harness.TEMP) if DIR_NAME.match(n)}
    except FileNotFoundError:
        return set()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--launches", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--timeout", type=int, default=600, help="seconds one launch may take")
    parser.add_argument("--summary-json")
    args = parser.parse_args()

    work = harness.scratch("soak-%d" % os.getpid())
    exe = harness.link_launcher(work, payloads.payload(harness.app_payload()))
    all_dirs = collections.Counter()
    parents_by_round = []
    failures = []
    round_seconds = []
    slowest = 0.0
    began_filetime = filetime_now()
    for round_index in range(args.rounds):
        barrier = threading.Barrier(args.launches)
        began = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.launches) as pool:
            results = list(pool.map(lambda i: one_launch(exe, round_index, i, barrier, args.timeout),
                                    range(args.launches)))
        round_seconds.append(time.monotonic() - began)
        parents = collections.Counter(r.get("parent") for r in results if r.get("parent"))
        parents_by_round.append(set(parents))
        for r in results:
            if r.get("dir"):
                all_dirs[r["dir"]] += 1
            slowest = max(slowest, r.get("seconds", 0))
            if parents.get(r.get("parent"), 0) > 1:
                r["problems"].append("parent id %s shared within the round" % r["parent"])
            for problem in r["problems"]:
                failures.append({"round": round_index, "launch": r["launch"], "problem": problem,
                                 "stdout": r.get("stdout", "")})
        print("round %d: %d launches in %.1f s, %d problems" % (
            round_index + 1, args.launches, round_seconds[-1], sum(len(r["problems"]) for r in results)))
        sys.stdout.flush()
    ended_filetime = filetime_now()

    collisions = {d: n for d, n in all_dirs.items() if n > 1}
    for d, n in collisions.items():
        failures.append({"round": None, "launch": None, "problem": "target dir %s used by %d launches" % (d, n)})
    ours = {d.rsplit("\\", 1)[-1] for d in all_dirs}
    left = sorted(n for n in temp_onefile_dirs() if n in ours)
    for name in left:
        failures.append({"round": None, "launch": None, "problem": "left in Temp: %s" % name})
    # Directories from the real clock during the soak that no launch here
    # reported: launches that died before their application ran, or another
    # program's launchers.
    unattributed = sorted(n for n in temp_onefile_dirs() if n not in ours and
                          began_filetime <= int(DIR_NAME.match(n).group(2)) <= ended_filetime)
    reused = set()
    for i, later in enumerate(parents_by_round):
        for earlier in parents_by_round[:i]:
            reused |= later & earlier
    summary = {"launches": args.launches * args.rounds, "rounds": args.rounds,
               "distinct_target_dirs": len(all_dirs), "collisions": len(collisions),
               "left_in_temp": len(left), "unattributed_temp_dirs": unattributed,
               "failure_count": len(failures), "failures": failures[:200],
               "parent_ids_reused_across_rounds": len(reused),
               "distinct_parent_ids": len(set().union(*parents_by_round)) if parents_by_round else 0,
               "round_seconds": [round(s, 1) for s in round_seconds], "slowest_launch_s": round(slowest, 1)}
    print("launches: %d in %d rounds; distinct target dirs %d; collisions %d; left in Temp %d" % (
        summary["launches"], args.rounds, summary["distinct_target_dirs"], summary["collisions"],
        summary["left_in_temp"]))
    print("parent ids: %d distinct, %d handed out again in a later round (never twice within one)" % (
        summary["distinct_parent_ids"], summary["parent_ids_reused_across_rounds"]))
    print("slowest launch %.1f s; rounds took %s s" % (slowest, ", ".join("%.1f" % s for s in round_seconds)))
    if unattributed:
        print("note: %d onefile_* dirs from the soak's time span not reported by any launch: %s" % (
            len(unattributed), unattributed[:10]))
    print("failures: %d" % len(failures))
    for failure in failures[:40]:
        print("  round %s launch %s: %s" % (failure["round"], failure["launch"], failure["problem"]))
    if args.summary_json:
        with open(args.summary_json, "w") as f:
            json.dump(summary, f, indent=1)
    shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
