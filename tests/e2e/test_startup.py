"""What a launch loads: the launcher's import table names only KERNEL32,
msvcrt and ntdll; under Wine's DLL-load trace (standard error a pipe, so no
end-of-session window), the unpacking run (default template) loads nothing
beyond the system's core: neither SHELL32 and its helpers, nor ADVAPI32 and
USERENV for the access rights and the profile directory; the second run
loads the application module besides."""

import collections
import os
import re
import shutil
import subprocess
import unittest

import harness
import payloads

CORE = {"kernelbase.dll", "kernel32.dll", "msvcrt.dll", "ucrtbase.dll"}


def loads_per_process(trace, exe_name):
    """[[dll, ...] per process whose first load is exe_name, in start order]."""
    processes = collections.OrderedDict()
    for line in trace.splitlines():
        match = re.match(r"([0-9a-f]+):[0-9a-f]+:trace:loaddll:\w+ Loaded L\"(.*?)\"", line)
        if match:
            processes.setdefault(match.group(1), []).append(match.group(2).split("\\")[-1].lower())
    return [dlls for dlls in processes.values() if dlls[0] == exe_name.lower()]


class StartupTest(unittest.TestCase):
    def test_import_table_names_only_the_core(self):
        directory = harness.scratch("startup_imports")
        exe = harness.link_launcher(directory, payloads.payload(harness.app_payload()))
        objdump = shutil.which("x86_64-w64-mingw32-objdump")
        if objdump is None:
            self.skipTest("no x86_64-w64-mingw32-objdump")
        dump = subprocess.run([objdump, "-p", exe], stdout=subprocess.PIPE, check=True, text=True).stdout
        self.assertEqual({n.lower() for n in re.findall(r"DLL Name: (\S+)", dump)}, {"kernel32.dll", "msvcrt.dll", "ntdll.dll"})

    def test_each_run_loads_only_what_it_uses(self):
        directory = harness.scratch("startup_loads")
        # A module that imports nothing beyond the core: whatever else the
        # second run loads, the launcher loaded it.
        with open(harness.CONFIG["no_entry_app"], "rb") as f:
            module = f.read()
        exe = harness.link_launcher(directory, payloads.payload(payloads.entries([("app.dll", module)])))
        start = harness.new_start()
        env = harness.wine_env({"QUARLE_ONEFILE_START": start})
        env["WINEDEBUG"] = "+loaddll,+pid"  # the wrapper would silence it
        p = subprocess.run(["wine", exe], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(p.returncode, 2, p.stdout)  # the module has no run_code
        runs = loads_per_process(p.stderr.decode("utf-8", "replace"), os.path.basename(exe))
        self.assertEqual(len(runs), 2, runs)
        parent, child = runs
        self.assertEqual(set(parent) - CORE, {os.path.basename(exe).lower()}, parent)
        self.assertEqual(set(child) - CORE, {os.path.basename(exe).lower(), "app.dll"}, child)


if __name__ == "__main__":
    unittest.main()
