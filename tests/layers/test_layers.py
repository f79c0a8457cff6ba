"""The launcher's layering, read from its #include lines: every file
includes only its own floor and the floors below it, paths/ and payload/
include nothing of handoff/, only main.cpp includes the main sequence's
header, and no files include each other, directly or round a circle.

Floors, from the ground up: launcher/'s shared pieces (messages, reporting,
bounded text, settings, stop state), files/ (the handle-based primitives),
paths/, payload/, handoff/, and on top launcher/run_role.cpp with main.cpp.
progress/, the progress window's room, stands beside handoff/ (it starts
the end-of-session window and asks the launch job), but for its byte
count and its image layout, which are on the ground floor: the unpacking
counts, and onefile checks the image.
A module is a .h/.cpp pair; including a header is an arrow to its module.
"""
import os
import re
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FOLDERS = ("launcher", "formats", "system", "files", "paths", "payload", "handoff", "progress", "cache")
TOP = {"launcher/run_role", "launcher/run_record", "launcher/main"}
GROUND = {"progress/progress_bytes", "cache/cache_list", "cache/cache_names"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def floor(module):
    if module in TOP:
        return 6
    if module in GROUND:
        return 0
    return {"launcher": 0, "formats": 0, "system": 0, "files": 1, "paths": 2, "payload": 3, "handoff": 4, "progress": 4,
            "cache": 5}[module.split("/")[0]]


def read_arrows(root):
    """{module: {included module: [including file, ...]}} for the five folders."""
    arrows = {}
    for folder in FOLDERS:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            stem, extension = os.path.splitext(name)
            if extension not in (".h", ".cpp"):
                continue
            module = folder + "/" + stem
            targets = arrows.setdefault(module, {})
            with open(os.path.join(root, folder, name), encoding="utf-8") as f:
                for included in INCLUDE.findall(f.read()):
                    target = os.path.splitext(included)[0]
                    if target != module and target.split("/")[0] in FOLDERS:
                        targets.setdefault(target, []).append(folder + "/" + name)
    return arrows


def layer_faults(arrows):
    """Each broken rule as a line of text."""
    faults = []
    for module, targets in sorted(arrows.items()):
        for target, files in sorted(targets.items()):
            if target not in arrows:
                faults.append("%s includes %s, which is not there" % (files[0], target))
                continue
            own, other = module.split("/")[0], target.split("/")[0]
            if target == "launcher/run_role" and module not in ("launcher/main", "launcher/run_record"):
                faults.append("%s includes the main sequence's header" % files[0])
            elif own in ("paths", "payload") and other in ("handoff", "progress", "cache") and floor(target) > 0:
                faults.append("%s includes %s.h from handoff/" % (files[0], target))
            elif floor(target) > floor(module):
                faults.append("%s includes %s.h from a floor above" % (files[0], target))
            elif own == "files" and other not in ("files", "system"):
                faults.append("%s includes %s.h: files/ uses nothing of the folders" % (files[0], target))
    faults.extend("include circle: " + " -> ".join(circle) for circle in circles(arrows))
    return faults


def circles(arrows):
    """One circle for each one the arrows make (depth-first search)."""
    found = []
    state = {}

    def visit(module, path):
        state[module] = "open"
        path.append(module)
        for target in sorted(arrows.get(module, {})):
            if state.get(target) == "open":
                found.append(path[path.index(target):] + [target])
            elif target not in state:
                visit(target, path)
        path.pop()
        state[module] = "done"

    for module in sorted(arrows):
        if module not in state:
            visit(module, [])
    return found


class layers_test(unittest.TestCase):
    def test_the_tree_keeps_its_layers(self):
        self.assertEqual(layer_faults(read_arrows(ROOT)), [])

    def test_each_rule_is_caught(self):
        # A tree of a few modules per rule, to show the check can fail.
        cases = [
            ({"paths/a": {"handoff/b": ["paths/a.cpp"]}, "handoff/b": {}}, "from handoff/"),
            ({"payload/a": {"progress/progress_window": ["payload/a.cpp"]}, "progress/progress_window": {}},
             "from handoff/"),
            ({"payload/a": {"launcher/run_role": ["payload/a.cpp"]}, "launcher/run_role": {}},
             "main sequence's header"),
            ({"files/a": {"launcher/report": ["files/a.cpp"]}, "launcher/report": {}}, "uses nothing"),
            ({"launcher/report": {"paths/a": ["launcher/report.cpp"]}, "paths/a": {}}, "floor above"),
            ({"launcher/a": {"launcher/b": ["launcher/a.cpp"]}, "launcher/b": {"launcher/a": ["launcher/b.cpp"]}},
             "include circle: launcher/a -> launcher/b -> launcher/a"),
            ({"paths/a": {"paths/b": ["paths/a.cpp"]}, "paths/b": {"paths/c": ["paths/b.cpp"]},
              "paths/c": {"paths/a": ["paths/c.h"]}}, "paths/a -> paths/b -> paths/c -> paths/a"),
        ]
        for arrows, fault in cases:
            faults = layer_faults(arrows)
            self.assertTrue(any(fault in f for f in faults), (arrows, faults))


if __name__ == "__main__":
    unittest.main()
