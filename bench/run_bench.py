#!/usr/bin/env python3
"""Benchmark of the launcher against floors measured in the same run.

    python3 bench/run_bench.py [--quick | --huge] [--runs N] [--prefix WINEPREFIX]

Builds the benchmark's programs (bench/CMakeLists.txt, configured on its own
in build/bench/programs), generates the application tree once (cached in
build/bench/<shape>/), packs it with the project's packer (`onefile pack`,
packer_command) at its default level (19) and at level 3 into launchers as
users make them, links floor programs with the same payloads, and runs them under Wine, interleaved, --runs rounds (default 5;
2 with --quick, which uses a tree of about 4 MB and finishes in well under
a minute; --huge uses a 1 GB tree of 26,000 files instead of the 264 MB
one). Each packing of the tree is timed against native zstd (-T0, the same
level, window, checksum and content-size flag, on the same stream) right
after it. Prints a table of medians with the goals and writes the raw
figures to build/bench/results.json (results-quick.json, results-huge.json)
and the table to build/bench/table.md (table-quick.md, table-huge.md). Runs in a Wine prefix of its own,
build/bench/wineprefix, made on first use. Exit status 1 when a check of
the runs failed (a launcher unpacked too little or left files behind).

Every Windows program is started by bench_runner.exe, a console parent that
stamps the moment before CreateProcessW and polls the started process's
memory. This script makes itself the child subreaper, so that every Wine
process it causes (Wine starts them detached) ends as its own zombie: the
kernel's rusage of each gives its CPU time and peak resident set exactly.
"""

import argparse
import ctypes
import datetime
import getpass
import json
import os
import platform
import re
import shutil
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.path.join(ROOT, "build")
OUT = os.path.join(BUILD, "bench")
MAIN_BUILD = os.path.join(BUILD, "win")
os.environ.setdefault("ONEFILE_E2E_CONFIG", os.path.join(MAIN_BUILD, "tests", "kit", "config.json"))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no cache files in the source tree
import bench_data  # noqa: E402

FILETIME_UNIX_EPOCH = 116444736000000000  # 100 ns ticks from 1601 to 1970
DECODER_HISTORY = 128 << 20  # the 2^27-byte window the payload frames declare
POLL_MS = 5
RUN_TIMEOUT = 120  # seconds; the longest run (the shell's deletion) takes about 20
MiB = float(1 << 20)
WRITER_DEFAULT_LEVEL = 19  # the packer's default level (README, "Packing with onefile")
FAST_LEVEL = 3


def log(*parts):
    print("[bench]", *parts, file=sys.stderr, flush=True)


def filetime_to_unix_ns(ticks):
    return (ticks - FILETIME_UNIX_EPOCH) * 100


def seconds(ticks):
    return ticks / 1e7


# ---------------------------------------------------------------- building

def ensure_main_build():
    """The launcher library and the packer of the main build tree (built
    under its shared lock when missing)."""
    config_file = os.environ["ONEFILE_E2E_CONFIG"]
    needed = [config_file]
    if os.path.exists(config_file):
        config = json.load(open(config_file))
        needed += [config["core_lib"], config["onefile"] or "/nonexistent"]
    if all(os.path.exists(p) for p in needed):
        return
    log("building the launcher library and the packer")
    subprocess.run(["flock", os.path.join(BUILD, ".build.lock"), "cmake", "--build", MAIN_BUILD, "-j8",
                    "--target", "onefile_launcher_core", "onefile_host"],
                   check=True, stdout=subprocess.DEVNULL)


def build_programs():
    build = os.path.join(OUT, "programs")
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", HERE, "-B", build,
                        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "mingw-w64-x86_64.cmake"),
                        "-DONEFILE_DEPS_DIR=" + os.path.join(BUILD, "deps")],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j8"], check=True, stdout=subprocess.DEVNULL)
    names = ["bench_app.dll", "bench_runner.exe", "bench_program.exe", "bench_relaunch.exe", "bench_relaunch_imports.exe",
             "bench_delete.exe", "libbench_floor_main.a", "libbench_unpack_main.a", "bench_held_load.exe",
             "bench_chain.exe"]
    return {n.split(".")[0]: os.path.join(build, n) for n in names}


def newer(target, *sources):
    return os.path.exists(target) and all(os.path.getmtime(target) >= os.path.getmtime(s) for s in sources)


# ------------------------------------------------------------------- Wine

class Wine:
    def __init__(self, prefix):
        self.prefix = prefix
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("QUARLE_", "BENCH_"))}
        self.env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.temp = os.path.join(prefix, "drive_c", "users", getpass.getuser(), "Temp")
        self.keeper = None

    def ensure_prefix(self):
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            log("creating the Wine prefix", self.prefix)
            subprocess.run(["wineboot", "-i"], env=self.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=self.env, check=True)
        os.makedirs(self.temp, exist_ok=True)

    def start_keeper(self):
        """A Wine process that lives for the whole benchmark, so that the
        Wine session (server and services) is not torn down and rebuilt
        between runs. It ends when its input is closed."""
        self.keeper = subprocess.Popen(["wine", "cmd.exe", "/q", "/k"], env=self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The first run waits until the session is up, so that it does not
        # start the session itself at the same time.
        # (wine starts it through start.exe; it ends as this script's child.)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (own_children("cmd.exe") and self.server_pid()):
            time.sleep(0.05)
        time.sleep(0.5)

    def stop_keeper(self):
        if self.keeper is not None:
            self.keeper.stdin.close()
            try:
                self.keeper.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.keeper.kill()
                self.keeper.wait()

    def windows_path(self, unix_path):
        unix_path = os.path.abspath(unix_path)
        drive_c = os.path.join(self.prefix, "drive_c")
        if unix_path == drive_c or unix_path.startswith(drive_c + os.sep):
            return "C:" + unix_path[len(drive_c):].replace("/", "\\")
        return "Z:" + unix_path.replace("/", "\\")

    def server_pid(self):
        """The wineserver of this prefix: its working directory is
        /tmp/.wine-<uid>/server-<dev>-<inode of the prefix>."""
        st = os.stat(self.prefix)
        tail = "server-%x-%x" % (st.st_dev, st.st_ino)
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                if open("/proc/%s/comm" % pid).read().startswith("wineserver") and \
                        os.readlink("/proc/%s/cwd" % pid).endswith(tail):
                    return int(pid)
            except OSError:
                continue
        return None


def cpu_of(pid):
    """User + system seconds of a live process (for the wineserver)."""
    if pid is None:
        return None
    try:
        fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(36, 1, 0, 0, 0) != 0:  # PR_SET_CHILD_SUBREAPER
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def reap(expected_names, timeout=5.0):
    """Collects ended Wine processes: [(comm, start tick, cpu s, maxrss bytes)].
    Waits until one of each expected name (a list, with repeats) was seen."""
    found = []
    missing = list(expected_names)
    deadline = time.monotonic() + timeout
    while True:
        try:
            info = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        except ChildProcessError:
            info = None
        if info is None:
            if not missing or time.monotonic() > deadline:
                return found
            time.sleep(0.005)
            continue
        pid = info.si_pid
        try:
            comm = open("/proc/%d/comm" % pid).read().strip()
            start = int(open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[19])
        except OSError:
            comm, start = "?", 0
        _, _, usage = os.wait4(pid, 0)
        found.append((comm, start, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024))
        for name in missing:
            if comm.startswith(name[:15]):
                missing.remove(name)
                break


# ---------------------------------------------------------------- payloads

def packer_command(config, app_dir, level, out_exe, module="bench_app.dll"):
    """The project's packer as users run it (README, "Packing with onefile"):
    the one place to change when the packer changes. Makes a launcher; a
    module whose name ends in ".exe" makes one that starts that program."""
    return [config["onefile"], "pack", app_dir, "--module", module, "-o", out_exe,
            "--level", str(level), "--quiet"]


def payload_of(exe):
    """Resource 27 of a launcher, read by the tests' own PE reader."""
    from launcher_image import Image, RT_RCDATA
    resources = Image(open(exe, "rb").read()).resources()
    return next(data for (kind, number, _), data in resources.items() if (kind, number) == (RT_RCDATA, 27))


def frame_of(payload):
    """The zstd frames of a payload resource: after "ZEV" (and the frame
    index of the framed form, payload/frame_index.h), before the 12-byte
    trailer when it has one. zstd reads them as one stream."""
    start = 3
    if len(payload) >= 11 and struct.unpack("<I", payload[3:7])[0] == 0x184D2A5E:
        start = 11 + struct.unpack("<I", payload[7:11])[0]
    frame = payload[start:]
    if len(payload) >= 15 and payload[-12:-8] == bytes(4) and \
            struct.unpack("<Q", payload[-8:])[0] == len(payload) - 8:
        frame = payload[start:-12]
    return frame


def frame_parameters(frame):
    """Window log, checksum flag and whether a content size is declared."""
    descriptor = frame[4]
    single_segment = descriptor & 0x20
    size_field = descriptor >> 6
    window_log = None
    if not single_segment:
        window = frame[5]
        window_log = 10 + (window >> 3)  # the mantissa is 0 in frames that name a power of two
    return {"window_log": window_log, "checksum": bool(descriptor & 4),
            "content_size": bool(size_field or single_segment)}


def native_pack(payload_file, level, scratch):
    """Native zstd -T0 on the payload's own stream with the first frame's
    checksum flag and the level's own window for the whole stream, one
    frame: returns (seconds, compressed bytes, parameters), and keeps that
    frame as a single-frame payload in payload_file + ".single" (the floors
    decode it on one thread, as launchers did before the framed form)."""
    stream = os.path.join(scratch, "stream.bin")
    frame = frame_of(open(payload_file, "rb").read())
    parameters = frame_parameters(frame)
    subprocess.run(["zstd", "-q", "-d", "-c", "-o", stream, "--memory=128MB"], input=frame, check=True)
    command = ["zstd", "-q", "-f", "-%d" % level, "-T0", "--check" if parameters["checksum"] else "--no-check",
               "--no-content-size"]
    if level > 19:
        command.append("--ultra")
    out = os.path.join(scratch, "native.zst")
    began = time.monotonic()
    subprocess.run(command + [stream, "-o", out], check=True)
    seconds = time.monotonic() - began
    size = os.path.getsize(out)
    single = b"ZEV" + open(out, "rb").read()
    single += struct.pack("<IQ", 0, len(single) + 4)
    open(payload_file + ".single", "wb").write(single)
    os.remove(stream)
    os.remove(out)
    return seconds, size, parameters


def pack(config, app_dir, level, out_file, tree_key, native=True, module="bench_app.dll"):
    """Packs app_dir (module first) at level into the launcher
    out_file.exe and its payload out_file, unless the same tree was packed
    at that level by the same packer before; then packs the same stream
    with native zstd, so that both times come from one run."""
    packer = packer_command(config, app_dir, level, out_file + ".exe", module)
    key = json.dumps({"tree": tree_key, "level": level, "packer_size": os.path.getsize(packer[0]),
                      "packer_mtime": os.path.getmtime(packer[0]), "packer": packer})
    key_file = out_file + ".key"
    if os.path.exists(out_file) and os.path.exists(key_file) and open(key_file).read() == key:
        return json.load(open(out_file + ".info"))
    log("packing %s at level %d" % (app_dir, level))
    began = time.monotonic()
    subprocess.run(packer, check=True)
    info = {"level": level, "pack_seconds": time.monotonic() - began,
            "date": datetime.datetime.now().isoformat(timespec="seconds")}
    with open(out_file, "wb") as f:
        f.write(payload_of(out_file + ".exe"))
    info["bytes"] = os.path.getsize(out_file)
    if native:
        log("packing the same stream with native zstd -%d -T0" % level)
        info["native_seconds"], info["native_bytes"], info["parameters"] = native_pack(
            out_file, level, os.path.dirname(out_file))
    json.dump(info, open(out_file + ".info", "w"))
    open(key_file, "w").write(key)
    return info


def payload_resource(directory, name, payload_file, config):
    """The object of payload_file as resource 27 and the launcher's manifest."""
    rc_file = os.path.join(directory, name + ".rc")
    with open(rc_file, "w") as f:
        f.write('1 24 "%s"\n27 RCDATA "%s"\n' % (config["manifest"], payload_file))
    res_obj = os.path.join(directory, name + ".res.o")
    subprocess.run([config["windres"], rc_file, "-O", "coff", "-o", res_obj], check=True)
    return res_obj


def link_floor(directory, name, payload_file, programs, config, zstd_lib=None):
    """The floor program with payload_file as resource 27 and the
    launcher's manifest, linked as harness.link_launcher links launchers:
    with the launcher's decoder, or with the zstd_lib given."""
    exe = os.path.join(directory, name + ".exe")
    zstd_lib = zstd_lib or config["zstd_lib"]
    if os.path.exists(payload_file + ".single"):
        payload_file += ".single"
    if newer(exe, payload_file, programs["libbench_floor_main"], zstd_lib, __file__):
        return exe
    res_obj = payload_resource(directory, name, payload_file, config)
    # The launchers' link recipe (the kit's image_link_options), so that both
    # images are mapped from the file alike.
    options = [o for o in config["image_link_options"].split(";") if o]
    subprocess.run([config["cxx"], *options, "-mwindows", "-o", exe, res_obj, programs["libbench_floor_main"],
                    zstd_lib], check=True)
    return exe


def link_unpack(directory, name, payload_file, programs, config):
    """bench_unpack.exe with payload_file as resource 27, linked with the
    main build's launcher library and decoder (the launcher's own code) and
    the launchers' link options but their entry point."""
    exe = os.path.join(directory, name + ".exe")
    if newer(exe, payload_file, programs["libbench_unpack_main"], config["core_lib"], config["zstd_lib"], __file__):
        return exe
    res_obj = payload_resource(directory, name, payload_file, config)
    # wmain is its entry: the launcher's wWinMain stays out of the image.
    options = [o for o in config["image_link_options"].split(";") if o and "wWinMain" not in o]
    subprocess.run([config["cxx"], *options, "-o", exe, res_obj, programs["libbench_unpack_main"], config["core_lib"],
                    config["zstd_lib"], "-lntdll"], check=True)
    return exe


def run_unpack(runner, exe, processors, discard=False):
    """bench_unpack.exe on the given number of processors (0: all), into a
    new directory of the prefix's temp folder, deleted after the run."""
    result = runner.result_file("unpack")
    directory = os.path.join(runner.wine.temp, "bench_unpack_%d" % runner.count)
    shutil.rmtree(directory, ignore_errors=True)
    args = [str(processors), runner.wine.windows_path(directory), runner.wine.windows_path(result)]
    values, _ = runner.run(exe, args + (["discard"] if discard else []), processes=[os.path.basename(exe)])
    unpacked = read_values(result)
    files = sum(len(f) for _, _, f in os.walk(directory))
    shutil.rmtree(directory, ignore_errors=True)
    return {"unpack": seconds(unpacked["done"] - unpacked["began"]), "processors": unpacked["processors"],
            "files": files, "peak_private": max(values["parent_peak_pagefile"], unpacked.get("unpack_pagefile", 0))}


def link_launcher(harness, directory, name, payload_file, config):
    """A launcher as the tests link them (harness.link_launcher, the one
    recipe); payload_file None links one without a payload."""
    exe = os.path.join(directory, name + ".exe")
    inputs = [config["core_lib"], config["onefile"], harness.__file__]
    if newer(exe, *inputs + ([payload_file] if payload_file else [])):
        return exe
    payload = None
    if payload_file:
        with open(payload_file, "rb") as f:
            payload = f.read()
    harness.link_launcher(directory, payload, name=name)
    return exe


# -------------------------------------------------------------------- runs

def read_values(path):
    values = {}
    if os.path.exists(path):
        for line in open(path, encoding="utf-8", errors="replace"):
            key, _, value = line.rstrip("\n").partition("=")
            values[key] = int(value) if value.lstrip("-").isdigit() else value
        os.remove(path)
    return values


class Runner:
    def __init__(self, wine, programs, scratch):
        self.wine, self.programs, self.scratch = wine, programs, scratch
        self.count = 0

    def result_file(self, what):
        self.count += 1
        return os.path.join(self.scratch, "%s-%d.txt" % (what, self.count))

    def run(self, program, args=(), env=None, processes=()):
        """Runs program through bench_runner; returns (runner values, reaped
        processes of the given names, wineserver cpu seconds, wall start ns)."""
        result = self.result_file("runner")
        # command_prefix: taskset, for runs on one processor.
        command = list(getattr(self, "command_prefix", ())) + [
                   "wine", self.programs["bench_runner"], self.wine.windows_path(result), str(POLL_MS),
                   self.wine.windows_path(program)] + list(args)
        run_env = dict(self.wine.env)
        run_env.update(env or {})
        # Nothing of the previous run is still being written back.
        os.sync()
        server = self.wine.server_pid()
        server_before = cpu_of(server)
        unix_start_ns = time.time_ns()
        try:
            p = subprocess.run(command, env=run_env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            end_own_processes([os.path.basename(program), "bench_runner"])
            raise RuntimeError("%s %s did not end within %d s" % (program, list(args), RUN_TIMEOUT))
        values = read_values(result)
        reaped = reap(processes)
        server_after = cpu_of(server)
        if p.returncode != 0 or values.get("exit_code") != 0:
            raise RuntimeError("%s %s failed: %r %r %r" % (program, args, p.returncode, p.stdout[-500:],
                                                            p.stderr[-500:]))
        values["unix_start_ns"] = unix_start_ns
        values["server_cpu"] = (server_after - server_before) if None not in (server_before, server_after) else None
        return values, reaped


def own_children(*names):
    """Pids of this script's children running one of the named programs
    (being their subreaper, every Wine process it caused ends up here)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            stat = open("/proc/%s/stat" % pid).read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat.rsplit(")", 1)[1].split()[1])
        if parent == os.getpid() and any(comm.startswith(n[:15]) for n in names):
            found.append(int(pid))
    return found


def end_own_processes(names):
    """Ends, by pid, the processes of the named programs that this script caused."""
    for pid in own_children(*names):
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    reap([], timeout=0)


def processes_named(reaped, name):
    """The reaped processes of one program, in start order."""
    return sorted((r for r in reaped if r[0].startswith(name[:15])), key=lambda r: r[1])


def run_launcher(runner, exe, verify):
    app_result = runner.result_file("app")
    env = {"BENCH_APP_RESULT": runner.wine.windows_path(app_result)}
    if verify:
        env["BENCH_APP_VERIFY"] = "1"
    name = os.path.basename(exe)
    values, reaped = runner.run(exe, env=env, processes=[name, name])
    app = read_values(app_result)
    if "entered" not in app:
        raise RuntimeError("%s: run_code was not entered" % exe)
    target = os.path.dirname(app["module"].replace("\\", "/"))
    target_unix = os.path.join(runner.wine.prefix, "drive_c", target[3:]) if target[:2].upper() == "C:" else target[2:]
    procs = processes_named(reaped, name)
    figures = {
        "time_to_app": seconds(app["entered"] - values["spawn"]),
        "parent_part": seconds(app["child_created"] - values["spawn"]),
        "child_part": seconds(app["entered"] - app["child_created"]),
        "time_to_app_from_wine_spawn": (filetime_to_unix_ns(app["entered"]) - values["unix_start_ns"]) / 1e9,
        "time_to_exit": seconds(values["ended"] - app["returned"]),
        "total": seconds(values["ended"] - values["spawn"]),
        "parent_peak_working_set": values["parent_peak_working_set"],
        "parent_peak_private": values["parent_peak_pagefile"],
        "child_peak_working_set": app.get("child_peak_working_set"),
        "child_private_resident": app.get("child_pagefile"),
        "child_private_commit": app.get("child_private_commit"),
        "child_image_commit": app.get("child_image_commit"),
        "child_cpu_at_entry": seconds(app.get("child_kernel_time", 0) + app.get("child_user_time", 0)),
        "server_cpu": values["server_cpu"],
        "target_left": os.path.exists(target_unix),
    }
    if len(procs) == 2:
        figures.update(parent_cpu=procs[0][2], parent_max_rss=procs[0][3],
                       child_cpu=procs[1][2], child_max_rss=procs[1][3], cpu_both=procs[0][2] + procs[1][2])
    if verify:
        figures.update(tree_files=app.get("tree_files"), tree_bytes=app.get("tree_bytes"))
    return figures


def run_floor(runner, exe, tag, shell_deletion=True):
    floor_result = runner.result_file("floor")
    directory = os.path.join(runner.wine.temp, "bench_floor_%s_%d" % (tag, runner.count))
    shutil.rmtree(directory, ignore_errors=True)
    name = os.path.basename(exe)
    values, reaped = runner.run(exe, ["unpack", runner.wine.windows_path(directory),
                                      runner.wine.windows_path(floor_result)], processes=[name])
    floor = read_values(floor_result)
    procs = processes_named(reaped, name)
    figures = {
        "time_to_done": seconds(floor["done"] - values["spawn"]),
        "image_start": seconds(floor["entered"] - values["spawn"]),
        "unpack": seconds(floor["done"] - floor["entered"]),
        "total": seconds(values["ended"] - values["spawn"]),
        "peak_working_set": values["parent_peak_working_set"],
        "peak_private": max(values["parent_peak_pagefile"], floor.get("floor_pagefile", 0)),
        "files": floor["files"], "bytes": floor["bytes"],
        "dstream_estimate": floor["dstream_estimate"], "dstream_size": floor["dstream_size"],
        "server_cpu": values["server_cpu"],
    }
    if procs:
        figures.update(cpu=procs[0][2], max_rss=procs[0][3])
    on_disk = sum(len(f) for _, _, f in os.walk(directory))
    figures["files_on_disk"] = on_disk
    # The deletion floors: the shell's deletion and a bare tree walk, one on
    # the tree the floor program wrote and one on a copy of it made outside
    # any timing, the two swapped every other run.
    copy = directory + "_copy"
    shutil.rmtree(copy, ignore_errors=True)
    subprocess.run(["cp", "-a", directory, copy], check=True)
    trees = (directory, copy) if runner.count % 2 else (copy, directory)
    figures["unpack_and_delete"] = figures["time_to_done"]
    methods = [("delete_walk", trees[1], ["--walk"])]
    if shell_deletion:
        methods.append(("delete", trees[0], []))
    else:
        shutil.rmtree(trees[0], ignore_errors=True)
    for method, tree, args in methods:
        delete_result = runner.result_file("delete")
        values, reaped = runner.run(runner.programs["bench_delete"],
                                    args + [runner.wine.windows_path(tree), runner.wine.windows_path(delete_result)],
                                    processes=["bench_delete"])
        deleted = read_values(delete_result)
        figures[method] = seconds(deleted["ended"] - deleted["began"])
        figures[method + "_gone"] = deleted["gone"]
        if method == "delete_walk":
            procs = processes_named(reaped, "bench_delete")
            figures["unpack_and_delete"] += figures[method]
            if procs and "cpu" in figures:
                figures["cpu_with_delete"] = figures["cpu"] + procs[0][2]
            if figures["server_cpu"] is not None and values["server_cpu"] is not None:
                figures["server_cpu_with_delete"] = figures["server_cpu"] + values["server_cpu"]
    shutil.rmtree(copy, ignore_errors=True)
    shutil.rmtree(directory, ignore_errors=True)
    return figures


def run_decode(runner, exe):
    floor_result = runner.result_file("decode")
    name = os.path.basename(exe)
    values, reaped = runner.run(exe, ["decode", runner.wine.windows_path(floor_result)], processes=[name])
    floor = read_values(floor_result)
    procs = processes_named(reaped, name)
    figures = {"decode": seconds(floor["done"] - floor["entered"]), "bytes": floor["bytes"],
               "peak_working_set": values["parent_peak_working_set"],
               "peak_private": max(values["parent_peak_pagefile"], floor.get("floor_pagefile", 0))}
    if procs:
        figures.update(cpu=procs[0][2], max_rss=procs[0][3])
    return figures


def run_program(runner, exe, packed):
    """bench_program.exe, packed as a program module (exe is its launcher)
    or started bare (exe is the program itself): its entry stamp against
    the runner's spawn stamp."""
    app_result = runner.result_file("program")
    env = {"BENCH_APP_RESULT": runner.wine.windows_path(app_result)}
    names = [os.path.basename(exe), "bench_program.exe"] if packed else ["bench_program.exe"]
    values, reaped = runner.run(exe, env=env, processes=names)
    app = read_values(app_result)
    if "entered" not in app:
        raise RuntimeError("%s: the program was not entered" % exe)
    figures = {
        "time_to_entry": seconds(app["entered"] - values["spawn"]),
        "parent_part": seconds(app["child_created"] - values["spawn"]),
        "child_part": seconds(app["entered"] - app["child_created"]),
        "time_to_exit": seconds(values["ended"] - app["returned"]),
        "total": seconds(values["ended"] - values["spawn"]),
        "parent_peak_working_set": values["parent_peak_working_set"],
        "child_private_commit": app.get("child_private_commit"),
        "server_cpu": values["server_cpu"],
    }
    program = processes_named(reaped, "bench_program.exe")
    if program:
        figures["child_cpu"] = program[-1][2]
    if packed:
        target = os.path.dirname(app["module"].replace("\\", "/"))
        figures["target_left"] = os.path.exists(
            os.path.join(runner.wine.prefix, "drive_c", target[3:]) if target[:2].upper() == "C:" else target[2:])
        figures["unpacked_program"] = app["module"].lower() != runner.wine.windows_path(exe).lower()
        launcher = processes_named(reaped, os.path.basename(exe))
        if launcher:
            figures["parent_cpu"] = launcher[0][2]
    return figures


def run_relaunch(runner, dll=None, program="bench_relaunch"):
    relaunch_result = runner.result_file("relaunch")
    env = {"BENCH_RELAUNCH_RESULT": runner.wine.windows_path(relaunch_result)}
    app_result = None
    if dll is not None:
        app_result = runner.result_file("app")
        env["BENCH_APP_RESULT"] = runner.wine.windows_path(app_result)
    args = [runner.wine.windows_path(dll)] if dll else []
    values, reaped = runner.run(runner.programs[program], args, env=env, processes=[program, program])
    child = read_values(relaunch_result)
    procs = processes_named(reaped, program)
    figures = {"time_to_child": seconds(child["entered"] - values["spawn"]),
               "total": seconds(values["ended"] - values["spawn"]),
               "parent_peak_working_set": values["parent_peak_working_set"],
               "parent_peak_private": values["parent_peak_pagefile"]}
    if len(procs) == 2:
        figures.update(parent_cpu=procs[0][2], child_cpu=procs[1][2], child_max_rss=procs[1][3],
                       cpu_both=procs[0][2] + procs[1][2])
    if app_result is not None:
        app = read_values(app_result)
        figures.update(time_to_app=seconds(app["entered"] - values["spawn"]),
                       parent_part=seconds(app["child_created"] - values["spawn"]),
                       child_part=seconds(app["entered"] - app["child_created"]),
                       child_peak_working_set=app.get("child_peak_working_set"),
                       child_private_resident=app.get("child_pagefile"),
                       child_private_commit=app.get("child_private_commit"),
                       child_image_commit=app.get("child_image_commit"))
    return figures


def trace_start_up(wine, programs, exe, scratch, args=()):
    """One run of exe under Wine's DLL-load trace with time stamps: when
    each of its processes mapped its image and each DLL, and when run_code
    was entered (GetTickCount64, the clock of the stamps). Not a timed run:
    tracing slows Wine down a little. Returns [(ms, process, what)]."""
    app_result = os.path.join(scratch, "trace-app.txt")
    runner_result = os.path.join(scratch, "trace-runner.txt")
    env = dict(wine.env)
    env.update(WINEDEBUG="+timestamp,+pid,+loaddll", BENCH_APP_RESULT=wine.windows_path(app_result))
    p = subprocess.run(["wine", programs["bench_runner"], wine.windows_path(runner_result), str(POLL_MS),
                        wine.windows_path(exe)] + list(args), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
    reap([], timeout=0)
    read_values(runner_result)
    app = read_values(app_result)
    image = os.path.basename(exe).lower()
    processes, events = {}, []
    for line in p.stderr.decode("utf-8", "replace").splitlines():
        match = re.match(r"\s*(\d+)\.(\d+):([0-9a-f]+):[0-9a-f]+:trace:loaddll:\w+ Loaded L\"(.*?)\"", line)
        if not match:
            continue
        ms, pid, dll = int(match.group(1)) * 1000 + int(match.group(2)), match.group(3), \
            match.group(4).split("\\")[-1].lower()
        if pid not in processes:
            if dll != image:
                processes[pid] = None  # another program (the runner, Wine's services)
                continue
            processes[pid] = ("parent", "child")[min(1, sum(1 for v in processes.values() if v))]
        if processes[pid]:
            events.append((ms, processes[pid], dll))
    if "entered_tick" in app:
        events.append((app["entered_tick"], "child", "run_code entered"))
    events.sort()
    return [(ms - events[0][0], who, what) for ms, who, what in events] if events else []


# ----------------------------------------------------------------- summary

def median(samples, key):
    values = [s[key] for s in samples if s.get(key) is not None]
    return statistics.median(values) if values else None


def fmt(value, unit):
    if value is None:
        return "n/a"
    if unit == "s":
        return "%.3f s" % value
    if unit == "MiB":
        return "%.1f MiB" % (value / MiB)
    return str(value)


def paired_ratio(cases, key, floor_cases, floor_key):
    """Median over rounds of launcher / floor within the same round: the two
    ran one after the other, so a slower or faster spell of the machine
    (it is shared) falls on both."""
    floors = {f["round"]: f.get(floor_key) for f in floor_cases}
    ratios = [f[key] / floors[f["round"]] for f in cases
              if f.get(key) is not None and floors.get(f["round"])]
    return statistics.median(ratios) if ratios else None


def table(results):
    """Markdown: figure, launcher, floor, ratio or difference, goal and verdict."""
    c = results["cases"]
    rows = []

    def ratio_row(name, launcher, floor, unit, goal=None):
        """launcher and floor are (cases, key)."""
        value, floor_value = median(*launcher), median(*floor)
        ratio = paired_ratio(launcher[0], launcher[1], floor[0], floor[1])
        verdict = ""
        if goal is not None and ratio is not None:
            verdict = "≤ %.2f×: %s" % (goal, "met" if ratio <= goal else "missed")
        rows.append((name, fmt(value, unit), fmt(floor_value, unit), "%.2f×" % ratio if ratio else "n/a", verdict))

    def plain_row(name, value, unit, note=""):
        rows.append((name, fmt(value, unit), "", "", note))

    def above_row(name, value, floor, goal_mib, floor_name):
        above = value - floor if value is not None and floor is not None else None
        verdict = ""
        if above is not None and goal_mib is not None:
            verdict = "≤ +%d MiB above %s: %s" % (goal_mib, floor_name, "met" if above <= goal_mib * MiB else "missed")
        rows.append((name, fmt(value, "MiB"), fmt(floor, "MiB"), "%+.1f MiB" % (above / MiB) if above is not None
                     else "n/a", verdict))

    def limit_row(name, value, text, goal, unit_text):
        verdict = "" if value is None else "≤ %s: %s" % (unit_text, "met" if value <= goal else "missed")
        rows.append((name, text, "", "", verdict))

    def section(title):
        rows.append(("**%s**" % title, "", "", "", ""))

    raw = results["payload"]["bytes"]
    label = "%.0f MB" % (raw / 1e6)
    first = results["levels"][0]
    load, tiny, relaunch = c["relaunch_load"], c["launcher_tiny"], c["relaunch"]
    default = c["launcher_L%d" % first]

    section("goals")
    ratio_row("tiny payload, time to run_code: launcher / bare self-relaunch", (tiny, "time_to_app"),
              (relaunch, "time_to_child"), "s", 1.20)
    above_row("child's committed memory, %s L%d: launcher / bare load of the DLL" % (label, first),
              median(default, "child_private_commit"), median(load, "child_private_commit"), 8, "the bare load")
    above_row("child's committed memory, tiny: launcher / bare load of the DLL",
              median(tiny, "child_private_commit"), median(load, "child_private_commit"), 8, "the bare load")
    # With every unpacking thread's decoder and buffer (up to 24 MiB of them).
    private = median(default, "parent_peak_private")
    limit_row("parent's peak private memory, %s L%d, all threads" % (label, first), private, fmt(private, "MiB"),
              32 * MiB, "32 MiB")
    for level in results["levels"]:
        info = results["packed"]["L%d" % level]
        if info.get("native_seconds"):
            ratio = info["pack_seconds"] / info["native_seconds"]
            rows.append(("packing the %s tree at level %d: packer / native zstd -%d -T0, same parameters "
                         "(%s)" % (label, level, level, ", ".join("%s=%s" % kv for kv in sorted(
                             info["parameters"].items()))),
                         "%.1f s" % info["pack_seconds"], "%.1f s" % info["native_seconds"], "%.2f×" % ratio,
                         "≤ 1.10×: %s" % ("met" if ratio <= 1.10 else "missed") if level == first else ""))
    size = results.get("launcher_bytes")
    limit_row("launcher executable without payload", size, "%.0f KB" % (size / 1000) if size else "n/a",
              200 * 1000, "200 KB")
    # "Unchanged" within the rounds' spread: 2 %.
    ratio_row("  decoding speed, decompression alone, L%d: launcher's decoder / zstd's own -O3 build" % first,
              (c["decode_L%d" % first], "decode"), (c["decode_full_L%d" % first], "decode"), "s", 1.02)
    ratio_row("time to application, %s L%d: launcher / floor program" % (label, first),
              (default, "time_to_app"), (c["floor_L%d" % first], "time_to_done"), "s", 1.05)
    ratio_row("decoding speed: launcher's unpacking / floor program's (spawn → child created vs. done), L%d"
              % first, (default, "parent_part"), (c["floor_L%d" % first], "time_to_done"), "s")

    section("the payload")
    for level in results["levels"]:
        info = results["packed"]["L%d" % level]
        native = " (native zstd: %.1f MB)" % (info["native_bytes"] / 1e6) if info.get("native_bytes") else ""
        rows.append(("payload at level %d: compressed size, ratio%s" % (level, native),
                     "%.1f MB" % (info["bytes"] / 1e6), "", "%.2f×" % (raw / info["bytes"]),
                     "packed %s" % info.get("date", "in an earlier run")))

    for level in results["levels"]:
        lk = "L%d" % level
        launcher, floor, decode = c["launcher_" + lk], c["floor_" + lk], c["decode_" + lk]
        section("%s tree, level %d" % (label, level))
        ratio_row("time to application, %s L%d: launcher / floor program" % (label, level),
                  (launcher, "time_to_app"), (floor, "time_to_done"), "s")
        plain_row("  launcher: spawn → child process created (parent: unpacking)", median(launcher, "parent_part"), "s")
        plain_row("  launcher: child created → run_code (child start-up)", median(launcher, "child_part"), "s")
        plain_row("  floor program: spawn → its wWinMain (image load)", median(floor, "image_start"), "s")
        plain_row("  decompression alone (floor program, own span)", median(decode, "decode"), "s")
        ratio_row("time to exit (clean-up), %s L%d: launcher / bare tree-walk deletion" % (label, level),
                  (launcher, "time_to_exit"), (floor, "delete_walk"), "s")
        if level == first:
            ratio_row("  launcher / one SHFileOperationW deletion", (launcher, "time_to_exit"), (floor, "delete"), "s")
        ratio_row("total wall, %s L%d: launcher / floor unpack + tree walk" % (label, level),
                  (launcher, "total"), (floor, "unpack_and_delete"), "s")
        ratio_row("CPU of the parent, L%d: launcher / floor unpack + tree walk" % level,
                  (launcher, "parent_cpu"), (floor, "cpu_with_delete"), "s")
        ratio_row("wineserver CPU, L%d: launcher run / floor unpack + tree walk" % level,
                  (launcher, "server_cpu"), (floor, "server_cpu_with_delete"), "s")
        plain_row("CPU of the child, L%d" % level, median(launcher, "child_cpu"), "s")
        ratio_row("peak working set of the parent, L%d: launcher / floor program" % level,
                  (launcher, "parent_peak_working_set"), (floor, "peak_working_set"), "MiB")
        above_row("peak private of the parent, L%d: launcher / decoder's own buffers" % level,
                  median(launcher, "parent_peak_private"), floor[0]["dstream_estimate"], None, "decoder")
        plain_row("  floor program's peak private, for comparison", median(floor, "peak_private"), "MiB")
        above_row("child peak working set, L%d: launcher / self-relaunch + DLL" % level,
                  median(launcher, "child_peak_working_set"), median(load, "child_peak_working_set"), 8,
                  "loading the DLL")

    section("tiny payload")
    ratio_row("time to application, tiny: launcher / self-relaunch + loading the DLL", (tiny, "time_to_app"),
              (load, "time_to_app"), "s")
    plain_row("  launcher: spawn → child process created (parent)", median(tiny, "parent_part"), "s")
    plain_row("  bare self-relaunch: spawn → child process created", median(load, "parent_part"), "s")
    ratio_row("  child start-up (created → run_code): launcher / self-relaunch + DLL",
              (tiny, "child_part"), (load, "child_part"), "s")
    ratio_row("  a self-relaunch importing SHELL32+ADVAPI32 at start-up / bare self-relaunch",
              (c["relaunch_imports"], "time_to_child"), (relaunch, "time_to_child"), "s")
    plain_row("time to exit, tiny payload", median(tiny, "time_to_exit"), "s")
    ratio_row("total wall, tiny: launcher / bare self-relaunch", (tiny, "total"), (relaunch, "total"), "s")
    ratio_row("CPU of parent + child, tiny: launcher / bare self-relaunch", (tiny, "cpu_both"),
              (relaunch, "cpu_both"), "s")
    ratio_row("peak working set of the parent, tiny: launcher / bare self-relaunch",
              (tiny, "parent_peak_working_set"), (relaunch, "parent_peak_working_set"), "MiB")
    above_row("child peak working set, tiny: launcher / self-relaunch + DLL",
              median(tiny, "child_peak_working_set"), median(load, "child_peak_working_set"), 8, "loading the DLL")

    packed_program, bare_program = c["program_packed"], c["program_bare"]
    section("ordinary program (module bench_program.exe), tiny payload")
    ratio_row("time to program entry, tiny payload: launcher / bare start", (packed_program, "time_to_entry"),
              (bare_program, "time_to_entry"), "s")
    ratio_row("  launcher / bare self-relaunch's child entry (two process starts, the floor of any parent that "
              "starts the program)", (packed_program, "time_to_entry"), (relaunch, "time_to_child"), "s")
    ratio_row("  spawn → program process created: launcher (unpacking) / bare start",
              (packed_program, "parent_part"), (bare_program, "parent_part"), "s")
    ratio_row("  program start-up (created → wmain): launcher / bare start", (packed_program, "child_part"),
              (bare_program, "child_part"), "s")
    ratio_row("time to exit (program returned → ended): launcher / bare start", (packed_program, "time_to_exit"),
              (bare_program, "time_to_exit"), "s")
    ratio_row("total wall: launcher / bare start", (packed_program, "total"), (bare_program, "total"), "s")
    above_row("program's committed memory: launcher / bare start", median(packed_program, "child_private_commit"),
              median(bare_program, "child_private_commit"), None, "the bare start")
    head = ("| figure (medians of %d interleaved runs; ratios: median of the per-run ratios) | launcher | floor "
            "| ratio / difference | goal |\n|---|---|---|---|---|\n" % results["runs"])
    text = head + "".join("| %s |\n" % " | ".join(r) for r in rows)
    for key, title in (("trace", "the launcher, tiny payload"), ("trace_relaunch", "a bare self-relaunch + DLL")):
        if results.get(key):
            text += ("\nWhere the start-up goes, %s (one run under Wine's DLL-load trace, ms after the "
                     "parent's image was mapped):\n\n| ms | process | loaded |\n|---|---|---|\n" % title)
            text += "".join("| %d | %s | %s |\n" % event for event in results[key])
    return text


# -------------------------------------------------------------------- main

def fix_address_layout():
    """Runs the benchmark again with the Unix address layout fixed, as
    scripts/test.sh runs the tests: with it randomised, Wine 8 now and then
    cannot start a process (a round then fails). Nothing when setarch
    refuses or the layout is fixed already."""
    if os.environ.get("ONEFILE_FIXED_LAYOUT"):
        return
    command = ["setarch", platform.machine(), "-R"]
    try:
        usable = subprocess.run(command + ["true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        usable = False
    if usable:
        os.environ["ONEFILE_FIXED_LAYOUT"] = "1"
        os.execvp(command[0], command + [sys.executable] + sys.argv)


def prepare(prefix=None):
    """What every benchmark script does first: the fixed address layout, the
    main build, its configuration, the benchmark's own programs and a Wine
    prefix of its own (the tests' prefix has one Wine server for every test
    program running at the time, whose work would show in the figures),
    with this process the subreaper of what it starts. (config, programs,
    wine)."""
    fix_address_layout()
    ensure_main_build()
    config = json.load(open(os.environ["ONEFILE_E2E_CONFIG"]))
    programs = build_programs()
    wine = Wine(prefix or os.path.join(OUT, "wineprefix"))
    wine.ensure_prefix()
    become_subreaper()
    return config, programs, wine


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    size = parser.add_mutually_exclusive_group()
    size.add_argument("--quick", action="store_true", help="tiny tree, 2 rounds: a smoke run")
    size.add_argument("--huge", action="store_true", help="a 1 GB tree of 26,000 files (packing it takes long)")
    parser.add_argument("--runs", type=int, help="interleaved rounds (default 5, 2 with --quick)")
    parser.add_argument("--prefix", help="Wine prefix (default: build/bench/wineprefix, made on first use)")
    args = parser.parse_args()
    shape = "quick" if args.quick else "huge" if args.huge else "full"
    runs = args.runs or (2 if args.quick else 5)
    began = time.monotonic()
    config, programs, wine = prepare(args.prefix)
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    import harness

    data = os.path.join(OUT, shape)
    os.makedirs(data, exist_ok=True)
    module = open(programs["bench_app"], "rb").read()
    log("application tree (%s)" % shape)
    tree = bench_data.generate_tree(os.path.join(data, "app"), shape, module)
    tiny_dir = os.path.join(OUT, "tiny", "app")
    os.makedirs(tiny_dir, exist_ok=True)
    if not os.path.exists(os.path.join(tiny_dir, "bench_app.dll")) or \
            open(os.path.join(tiny_dir, "bench_app.dll"), "rb").read() != module:
        open(os.path.join(tiny_dir, "bench_app.dll"), "wb").write(module)
    tiny_key = bench_data.hashlib.sha256(module).hexdigest()

    levels = [WRITER_DEFAULT_LEVEL, FAST_LEVEL]
    packed, launchers, floors = {}, {}, {}
    link_dir = os.path.join(data, "link")
    os.makedirs(link_dir, exist_ok=True)
    for level in levels:
        payload_file = os.path.join(data, "payload_L%d.bin" % level)
        packed["L%d" % level] = pack(config, os.path.join(data, "app"), level, payload_file, tree["key"])
        launchers["L%d" % level] = payload_file + ".exe"
        floors["L%d" % level] = link_floor(link_dir, "flo_l%d" % level, payload_file, programs, config)
    # The same floor with zstd's own -O3 build of the whole library: the
    # launcher's decoder is built partly for size, and must decode as fast.
    floors["full_L%d" % levels[0]] = link_floor(link_dir, "flo_full_l%d" % levels[0],
                                               os.path.join(data, "payload_L%d.bin" % levels[0]), programs,
                                               config, zstd_lib=config["zstd_full_lib"])
    tiny_payload = os.path.join(OUT, "tiny", "payload_L%d.bin" % WRITER_DEFAULT_LEVEL)
    packed["tiny"] = pack(config, tiny_dir, WRITER_DEFAULT_LEVEL, tiny_payload, tiny_key, native=False)
    launchers["tiny"] = tiny_payload + ".exe"
    # An ordinary program packed alone: the launcher starts the unpacked
    # bench_program.exe itself; its floor is the same .exe started bare.
    program = open(programs["bench_program"], "rb").read()
    program_dir = os.path.join(OUT, "tiny_program", "app")
    os.makedirs(program_dir, exist_ok=True)
    program_copy = os.path.join(program_dir, "bench_program.exe")
    if not os.path.exists(program_copy) or open(program_copy, "rb").read() != program:
        open(program_copy, "wb").write(program)
    program_payload = os.path.join(OUT, "tiny_program", "payload_L%d.bin" % WRITER_DEFAULT_LEVEL)
    packed["tiny_program"] = pack(config, program_dir, WRITER_DEFAULT_LEVEL, program_payload,
                                  bench_data.hashlib.sha256(program).hexdigest(), native=False,
                                  module="bench_program.exe")
    launchers["tiny_program"] = program_payload + ".exe"
    launcher_bytes = os.path.getsize(link_launcher(harness, link_dir, "ofl_none", None, config))

    scratch = os.path.join(data, "runs")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    runner = Runner(wine, programs, scratch)
    wine.start_keeper()
    cases = {}
    try:
        # Warm-up, not counted: the Wine session, and every program once in
        # the page cache.
        run_launcher(runner, launchers["tiny"], False)
        run_relaunch(runner)
        run_program(runner, launchers["tiny_program"], True)
        # Each action is given the round's number; round 0 checks what was
        # unpacked and is not counted.
        plan = []
        for level in levels:
            lk = "L%d" % level
            first = level == levels[0]
            # The floor between the two launcher builds, so that each has its
            # floor right beside it. The shell's deletion takes long (about
            # 15 s for the full tree): it runs at the default level, in odd
            # rounds only.
            plan.append(("launcher_" + lk, lambda r, lk=lk: run_launcher(runner, launchers[lk], r == 0)))
            plan.append(("floor_" + lk, lambda r, lk=lk, first=first:
                         run_floor(runner, floors[lk], lk, shell_deletion=first and r % 2 == 1)))
            plan.append(("decode_" + lk, lambda r, lk=lk: run_decode(runner, floors[lk])))
            if first:
                plan.append(("decode_full_" + lk, lambda r, lk=lk: run_decode(runner, floors["full_" + lk])))
        plan += [("launcher_tiny", lambda r: run_launcher(runner, launchers["tiny"], r == 0)),
                 ("relaunch", lambda r: run_relaunch(runner)),
                 ("relaunch_load", lambda r: run_relaunch(runner, programs["bench_app"])),
                 ("relaunch_imports", lambda r: run_relaunch(runner, program="bench_relaunch_imports")),
                 ("program_packed", lambda r: run_program(runner, launchers["tiny_program"], True)),
                 ("program_bare", lambda r: run_program(runner, programs["bench_program"], False))]
        # A B A B ..., every other round in reverse order, so that a drift in
        # the machine's load falls on launcher and floors alike.
        for round_number in range(runs + 1):
            order = plan if round_number % 2 == 0 else list(reversed(plan))
            log("round %d of %d" % (round_number, runs) if round_number else "checking round (not counted)")
            for name, action in order:
                figures = action(round_number)
                figures["round"] = round_number
                cases.setdefault(name, []).append(figures)
        trace = trace_start_up(wine, programs, launchers["tiny"], scratch)
        relaunch_trace = trace_start_up(wine, programs, programs["bench_relaunch"], scratch,
                                        [wine.windows_path(programs["bench_app"])])
    finally:
        wine.stop_keeper()
        reap([], timeout=0)

    checks = check(cases, tree, levels)
    for name in cases:
        cases[name] = [f for f in cases[name] if f["round"] > 0]
    results = {
        "date": datetime.datetime.now().isoformat(timespec="seconds"),
        "machine": {"nproc": len(os.sched_getaffinity(0)), "cpu": cpu_model(), "kernel": platform.release(),
                    "wine": subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()},
        "shape": shape, "runs": runs, "levels": levels, "payload": tree, "packed": packed,
        "prefix": wine.prefix, "checks": checks, "cases": cases, "launcher_bytes": launcher_bytes, "trace": trace,
        "trace_relaunch": relaunch_trace,
        "seconds": time.monotonic() - began,
    }
    suffix = "" if shape == "full" else "-" + shape
    with open(os.path.join(OUT, "results%s.json" % suffix), "w") as f:
        json.dump(results, f, indent=1)
    text = table(results)
    header = "%s, %s tree (%d files, %d directories, %.0f MB), nproc %d, %s\n\n" % (
        results["date"], shape, tree["files"], tree["dirs"], tree["bytes"] / 1e6, results["machine"]["nproc"],
        results["machine"]["wine"])
    with open(os.path.join(OUT, "table%s.md" % suffix), "w") as f:
        f.write(header + text)
    print(header + text)
    for problem in checks:
        print("CHECK FAILED:", problem)
    log("done in %.0f s" % results["seconds"])
    return 1 if checks else 0


def check(cases, tree, levels):
    """What must hold for the figures to mean anything."""
    problems = []
    for name, figures in cases.items():
        if not name.startswith("launcher_") or name.endswith("tiny"):
            continue
        for f in figures:
            if f["round"] == 0 and (f.get("tree_files"), f.get("tree_bytes")) != (tree["files"], tree["bytes"]):
                problems.append("%s unpacked %r files, %r bytes; the tree has %d, %d" % (
                    name, f.get("tree_files"), f.get("tree_bytes"), tree["files"], tree["bytes"]))
            if f["target_left"]:
                problems.append("%s left its target directory behind" % name)
    for level in levels:
        lk = "L%d" % level
        for f in cases["floor_" + lk]:
            if f["files"] != tree["files"] or f["files_on_disk"] != tree["files"]:
                problems.append("floor %s wrote %d files (%d on disk); the tree has %d" % (
                    lk, f["files"], f["files_on_disk"], tree["files"]))
            if not f.get("delete_gone", 1) or not f["delete_walk_gone"]:
                problems.append("a deletion floor left the floor's tree behind (%s)" % lk)
    for f in cases.get("program_packed", []):
        if f["target_left"]:
            problems.append("the packed program's launcher left its target directory behind")
        if not f["unpacked_program"]:
            problems.append("the packed program ran from the launcher's own path, not unpacked")
    for name, figures in cases.items():
        for f in figures:
            if name.startswith(("launcher", "program_packed")) and "parent_cpu" not in f:
                problems.append("%s: the launcher's two processes were not both reaped" % name)
    return problems


def cpu_model():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor()


if __name__ == "__main__":
    sys.exit(main())
