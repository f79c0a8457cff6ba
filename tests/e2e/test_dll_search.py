"""Libraries the application loads by name come from the unpacked directory
or the system directory only: decoys in the current directory, beside the
launcher (its download folder) and in a directory on PATH are never
loaded, while the unpacked copy of plugin.dll is."""

import os
import shutil
import unittest

import harness
import payloads


class DllSearchTest(unittest.TestCase):
    def test_by_name_only_unpacked_and_system_libraries(self):
        directory = harness.scratch("dll_search")
        with open(harness.CONFIG["no_entry_app"], "rb") as f:
            library = f.read()
        download = os.path.join(directory, "download")
        exe = harness.link_launcher(download, payloads.payload(harness.app_payload([("plugin.dll", library)])))
        cwd = os.path.join(directory, "cwd")
        on_path = os.path.join(directory, "on_path")
        decoys = {cwd: ("plugin.dll", "in_cwd.dll"), download: ("plugin.dll", "beside.dll"),
                  on_path: ("plugin.dll", "on_path.dll")}
        for folder, names in decoys.items():
            os.makedirs(folder, exist_ok=True)
            for name in names:
                shutil.copy(harness.CONFIG["no_entry_app"], os.path.join(folder, name))
        names = ["plugin.dll", "in_cwd.dll", "beside.dll", "on_path.dll", "kernel32.dll"]
        result = harness.run(exe, ["--print-dir"] + ["--load=" + name for name in names], cwd=cwd,
                             env={"WINEPATH": harness.to_windows(on_path)})
        self.assertEqual(result.code, 0, result)
        module_dir = result.value("module_dir")
        self.assertEqual(result.value("load[plugin.dll]").lower(), (module_dir + "\\plugin.dll").lower(), result)
        for name in ("in_cwd.dll", "beside.dll", "on_path.dll"):
            self.assertEqual(result.value("load[%s]" % name), "error:126", result)
        # The system directory stays on the search path.
        self.assertTrue(result.value("load[kernel32.dll]").lower().endswith("\\system32\\kernel32.dll"), result)


if __name__ == "__main__":
    unittest.main()
