"""The launcher's layering, read from its #include lines and from the
symbols its objects define and use: every file includes only its own floor
and the floors below it, paths/ and payload/ include nothing of handoff/,
progress/ or cache/, only the top floor includes the main sequence's
header, no part calls into a floor above it, the pure shared formats
include and call nothing but each other (and no system header), and no
files include or call each other, directly or round a circle.

Floors, from the ground up: the pure shared formats (the list in
cmake/OnefileFormats.cmake, wherever they lie), formats/, system/ (the
system-call table) and launcher/'s shared pieces (messages, reporting,
bounded text, settings, stop state); files/ (the handle-based primitives);
paths/; payload/; handoff/ with progress/, the progress window's room,
beside it (it starts the end-of-session window and asks the launch job),
but for its byte count on the ground floor (the unpacking counts); cache/,
whose steps use the unpacking's and the launch's parts; and on top
launcher/run_role.cpp, the run record and main.cpp, with the benchmark's
program that links the launcher's library (bench/bench_unpack.cpp).
A module is a .h/.cpp pair; including a header is an arrow to its module,
and so is using a function or a variable that another module's object
defines (the objects named by ONEFILE_LAYERS_OBJECTS, a file the build
writes; without it, the calls are not read).
"""
import json
import os
import re
import subprocess
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FOLDERS = ("launcher", "formats", "system", "files", "paths", "payload", "handoff", "progress", "cache")
TOP = {"launcher/run_role", "launcher/run_record", "launcher/main", "bench/bench_unpack"}
GROUND = {"progress/progress_bytes"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.M)
SYSTEM_HEADERS = {"windows.h", "winternl.h", "shellapi.h", "shlobj.h", "ntstatus.h"}
TOP_FLOOR = 6


def pure_modules(root):
    """The pure shared formats' modules, from their one list."""
    with open(os.path.join(root, "cmake", "OnefileFormats.cmake"), encoding="utf-8") as f:
        text = f.read()
    listed = re.search(r"set\(ONEFILE_FORMATS_SOURCES(.*?)\)", text, re.S).group(1).split()
    return {os.path.splitext(source)[0] for source in listed}


PURE = pure_modules(ROOT)


def floor(module, pure=PURE):
    if module in TOP:
        return TOP_FLOOR
    if module in GROUND or module in pure:
        return 0
    return {"launcher": 0, "formats": 0, "system": 0, "files": 1, "paths": 2, "payload": 3, "handoff": 4,
            "progress": 4, "cache": 5}[module.split("/")[0]]


def read_arrows(root):
    """({module: {included module: [including file, ...]}}, {module: [system
    header, ...]}) for the launcher's folders."""
    arrows, system = {}, {}
    for folder in FOLDERS:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            stem, extension = os.path.splitext(name)
            if extension not in (".h", ".cpp"):
                continue
            module = folder + "/" + stem
            targets = arrows.setdefault(module, {})
            with open(os.path.join(root, folder, name), encoding="utf-8") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                target = os.path.splitext(included)[0]
                if target != module and target.split("/")[0] in FOLDERS:
                    targets.setdefault(target, []).append(folder + "/" + name)
            system.setdefault(module, []).extend(h for h in SYSTEM_INCLUDE.findall(text) if h in SYSTEM_HEADERS)
    return arrows, system


def module_of_object(prefix, path):
    """The module an object file of a CMake target was built from."""
    relative = path.split(".dir/", 1)[1]
    for suffix in (".obj", ".o"):
        if relative.endswith(suffix):
            relative = relative[:-len(suffix)]
    return prefix + os.path.splitext(relative)[0]


def symbols(nm, path):
    """(defined, used) external symbols of one object."""
    out = subprocess.run([nm, "-g", path], stdout=subprocess.PIPE, check=True).stdout.decode()
    defined, used = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        kind, name = parts[-2], parts[-1]
        # The stubs through which a data reference goes are the
        # compiler's, in every object that makes one.
        if name.startswith(".refptr."):
            continue
        (used if kind == "U" else defined).add(name)
    return defined, used


def read_calls(config_file):
    """{module: {module it uses: [symbol, ...]}} from the objects the build
    lists: a symbol one object uses and another defines is an arrow."""
    with open(config_file, encoding="utf-8") as f:
        config = json.load(f)
    definers, users = {}, {}
    for prefix, objects in config["targets"]:
        for path in (o for o in objects.split(";") if o):
            module = module_of_object(prefix, path)
            defined, used = symbols(config["nm"], path)
            for name in defined:
                definers.setdefault(name, set()).add(module)
            users.setdefault(module, set()).update(used)
    calls = {}
    for module, used in users.items():
        targets = calls.setdefault(module, {})
        for name in sorted(used):
            for target in definers.get(name, ()):
                if target != module:
                    targets.setdefault(target, []).append(name)
    return calls


def layer_faults(arrows, calls=None, system=None, pure=PURE):
    """Each broken rule as a line of text."""
    faults = []
    for module, targets in sorted(arrows.items()):
        for target, files in sorted(targets.items()):
            if target not in arrows:
                faults.append("%s includes %s, which is not there" % (files[0], target))
                continue
            own, other = module.split("/")[0], target.split("/")[0]
            if target == "launcher/run_role" and module not in TOP:
                faults.append("%s includes the main sequence's header" % files[0])
            elif module in pure and target not in pure:
                faults.append("%s includes %s.h: the pure formats include only each other" % (files[0], target))
            elif own in ("paths", "payload") and other in ("handoff", "progress", "cache") and floor(target, pure) > 0:
                faults.append("%s includes %s.h from handoff/" % (files[0], target))
            elif floor(target, pure) > floor(module, pure):
                faults.append("%s includes %s.h from a floor above" % (files[0], target))
            elif own == "files" and other not in ("files", "system"):
                faults.append("%s includes %s.h: files/ uses nothing of the folders" % (files[0], target))
    for module, headers in sorted((system or {}).items()):
        if module in pure and headers:
            faults.append("%s includes <%s>: the pure formats make no system call" % (module, headers[0]))
    graph = {module: set(targets) for module, targets in arrows.items()}
    for module, targets in sorted((calls or {}).items()):
        for target, names in sorted(targets.items()):
            if module in pure and target not in pure:
                faults.append("%s uses %s of %s: the pure formats use only each other" % (module, names[0], target))
            elif floor(target, pure) > floor(module, pure):
                faults.append("%s uses %s of %s, a floor above" % (module, names[0], target))
            graph.setdefault(module, set()).add(target)
    faults.extend("circle of includes and calls: " + " -> ".join(circle) for circle in circles(graph))
    return faults


def circles(graph):
    """One circle for each one the arrows make (depth-first search)."""
    found = []
    state = {}

    def visit(module, path):
        state[module] = "open"
        path.append(module)
        for target in sorted(graph.get(module, ())):
            if state.get(target) == "open":
                found.append(path[path.index(target):] + [target])
            elif target not in state:
                visit(target, path)
        path.pop()
        state[module] = "done"

    for module in sorted(graph):
        if module not in state:
            visit(module, [])
    return found


class layers_test(unittest.TestCase):
    def test_the_tree_keeps_its_layers(self):
        arrows, system = read_arrows(ROOT)
        objects = os.environ.get("ONEFILE_LAYERS_OBJECTS")
        calls = read_calls(objects) if objects else None
        if objects:
            # The objects were read: the launcher's parts call each other.
            self.assertIn("payload/entry_sink", calls.get("payload/frame_decode", {}))
        self.assertEqual(layer_faults(arrows, calls, system), [])

    def test_each_rule_is_caught(self):
        # A tree of a few modules per rule, to show the check can fail.
        pure = {"payload/pure"}
        cases = [
            ({"paths/a": {"handoff/b": ["paths/a.cpp"]}, "handoff/b": {}}, None, None, "from handoff/"),
            ({"payload/a": {"progress/progress_window": ["payload/a.cpp"]}, "progress/progress_window": {}}, None,
             None, "from handoff/"),
            ({"payload/a": {"cache/cache_check": ["payload/a.cpp"]}, "cache/cache_check": {}}, None, None,
             "from handoff/"),
            ({"payload/a": {"launcher/run_role": ["payload/a.cpp"]}, "launcher/run_role": {}}, None, None,
             "main sequence's header"),
            ({"files/a": {"launcher/report": ["files/a.cpp"]}, "launcher/report": {}}, None, None, "uses nothing"),
            ({"launcher/report": {"paths/a": ["launcher/report.cpp"]}, "paths/a": {}}, None, None, "floor above"),
            ({"payload/pure": {"payload/other": ["payload/pure.cpp"]}, "payload/other": {}}, None, None,
             "include only each other"),
            ({"payload/pure": {}}, None, {"payload/pure": ["windows.h"]}, "make no system call"),
            ({"payload/pure": {}, "payload/other": {}}, {"payload/pure": {"payload/other": ["f"]}}, None,
             "use only each other"),
            ({"launcher/a": {"launcher/b": ["launcher/a.cpp"]}, "launcher/b": {"launcher/a": ["launcher/b.cpp"]}},
             None, None, "circle of includes and calls: launcher/a -> launcher/b -> launcher/a"),
            ({"paths/a": {"paths/b": ["paths/a.cpp"]}, "paths/b": {"paths/c": ["paths/b.cpp"]},
              "paths/c": {"paths/a": ["paths/c.h"]}}, None, None, "paths/a -> paths/b -> paths/c -> paths/a"),
            # A benchmark that defines what the launcher calls, and calls the
            # launcher: one way included, the other a link-time call.
            ({"bench/bench_unpack": {"payload/extract": ["bench/bench_unpack.cpp"]}, "payload/extract": {}},
             {"payload/extract": {"bench/bench_unpack": ["__imp_WriteFile"]}}, None, "a floor above"),
            ({"bench/bench_unpack": {"payload/extract": ["bench/bench_unpack.cpp"]}, "payload/extract": {}},
             {"payload/extract": {"bench/bench_unpack": ["__imp_WriteFile"]}}, None,
             "circle of includes and calls: bench/bench_unpack -> payload/extract -> bench/bench_unpack"),
            ({"paths/a": {}, "paths/b": {}}, {"paths/a": {"paths/b": ["f"]}, "paths/b": {"paths/a": ["g"]}}, None,
             "circle of includes and calls: paths/a -> paths/b -> paths/a"),
        ]
        for arrows, calls, system, fault in cases:
            faults = layer_faults(arrows, calls, system, pure)
            self.assertTrue(any(fault in f for f in faults), (arrows, calls, faults))

    def test_objects_name_their_modules(self):
        self.assertEqual(module_of_object("", "/b/CMakeFiles/onefile_launcher_core.dir/payload/extract.cpp.obj"),
                         "payload/extract")
        self.assertEqual(module_of_object("bench/", "/b/bench/CMakeFiles/bench_unpack_main.dir/bench_unpack.cpp.obj"),
                         "bench/bench_unpack")


if __name__ == "__main__":
    unittest.main()
