"""A user's own CMake project that uses this one exactly as the README shows
(add_subdirectory, then add_onefile_launcher), configured and built in a
directory of its own, declared for C only: it builds none of this project's
tests, packs its application and the launcher runs it."""

import glob
import os
import subprocess
import unittest

import harness
import payloads
from launcher_image import (FLAG_KEEP_CHILDREN, FLAG_PROGRESS, RT_ICON, RT_MANIFEST, RT_RCDATA, Image, parse_settings,
                            read_settings)
from test_onefile import icon_file

ROOT = harness.CONFIG["source_dir"]

CMAKE_LISTS = """cmake_minimum_required(VERSION 3.20)
project(my_tool C)

add_subdirectory(%(root)s onefile)   # targets and the function

add_library(my_tool_dll SHARED my_tool.c)
set_target_properties(my_tool_dll PROPERTIES OUTPUT_NAME my_tool PREFIX ""
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/my_tool_files)
target_link_options(my_tool_dll PRIVATE -static)

add_onefile_launcher(my_tool
  APP_DIR  ${CMAKE_BINARY_DIR}/my_tool_files   # the application's directory
  MODULE   my_tool.dll                         # its application module (first file)
  COMPANY  "My Company"
  PRODUCT  "My Tool"
  VERSION  "2.1.0"
  DEPENDS  my_tool_dll)                        # targets that fill APP_DIR
"""

# Beyond the README's recipe: every other argument of the function.
MORE = r"""
add_onefile_launcher(my_tool_console
  APP_DIR  ${CMAKE_BINARY_DIR}/my_tool_files
  MODULE   my_tool.dll
  OUTPUT_NAME "My Tool CLI"
  TARGET_TEMPLATE "{TEMP}\\mt_{PID}_{TIME}"
  EXECUTION_LEVEL asInvoker
  SUBSYSTEM console
  ICON     ${CMAKE_SOURCE_DIR}/tool.ico
  COMPRESSION_LEVEL 3
  NO_CHECKSUM
  KEEP_CHILDREN
  DEPENDS  my_tool_dll)
add_onefile_launcher(my_tool_window
  APP_DIR  ${CMAKE_BINARY_DIR}/my_tool_files
  MODULE   my_tool.dll
  PROGRESS
  PROGRESS_DELAY 0
  PROGRESS_TIMEOUT 3
  DEPENDS  my_tool_dll)
add_executable(my_words my_words.c)
set_target_properties(my_words PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/my_words_files)
target_link_options(my_words PRIVATE -static)
add_onefile_launcher(my_words_launcher
  APP_DIR  ${CMAKE_BINARY_DIR}/my_words_files
  COMMAND  "\"{APP}\\my_words.exe\" \"PATH=a;b\" one;word"
  PRODUCT  "Words; and more"
  DEPENDS  my_words)
"""

MY_WORDS_C = r"""#include <stdio.h>
int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        printf("[%s]\n", argv[i]);
    }
    return 7;
}
"""

MY_TOOL_C = r"""#include <stdio.h>
#include <wchar.h>
__declspec(dllexport) int run_code(int argc, wchar_t **argv)
{
    printf("my_tool argc=%d last=%ls\n", argc, argv[argc - 1]);
    return 42;
}
"""


class ConsumerProjectTest(unittest.TestCase):
    def test_readme_recipe_builds_and_runs(self):
        scratch = harness.scratch("consumer_project")
        source, build = os.path.join(scratch, "src"), os.path.join(scratch, "build")
        os.makedirs(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(CMAKE_LISTS % {"root": ROOT} + MORE)
        icon_file(os.path.join(source, "tool.ico"))
        with open(os.path.join(source, "my_tool.c"), "w") as f:
            f.write(MY_TOOL_C)
        with open(os.path.join(source, "my_words.c"), "w") as f:
            f.write(MY_WORDS_C)
        configure = subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" +
                                    os.path.join(ROOT, "cmake", "mingw-w64-x86_64.cmake")],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(0, configure.returncode, configure.stdout.decode()[-3000:])
        targets = subprocess.run(["cmake", "--build", build, "--target", "help"], stdout=subprocess.PIPE).stdout
        self.assertNotIn(b"test_app", targets)  # the project's tests stay out of the user's build
        self.assertNotIn(b"bench_app", targets)
        built = subprocess.run(["cmake", "--build", build, "-j4", "--target", "my_tool", "my_tool_console", "my_tool_window",
                                "my_words_launcher"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(0, built.returncode, built.stdout.decode()[-3000:])
        ran = harness.run_to_files(os.path.join(build, "my_tool.exe"), ["a", "last one"], scratch)
        self.assertEqual(42, ran.code, ran)
        self.assertEqual(b"my_tool argc=3 last=last one\r\n", ran.stdout)
        self.assertEqual([], glob.glob(os.path.join(harness.TEMP, "onefile_*_%s" % ran.start)))

        console = os.path.join(build, "My Tool CLI.exe")
        with open(console, "rb") as f:
            image = Image(f.read())
        resources = image.resources()
        self.assertEqual(3, image.subsystem)
        self.assertIn((RT_ICON, 1, 0x409), resources)
        self.assertIn(b'level="asInvoker"', resources[(RT_MANIFEST, 1, 0x409)])
        self.assertEqual((("{TEMP}\\mt_{PID}_{TIME}", "", "", "1.0.0.0"), FLAG_KEEP_CHILDREN),
                         parse_settings(resources[(RT_RCDATA, 28, 0x409)]))
        frame_header = payloads.frames_of(resources[(RT_RCDATA, 27, 0x409)])[1][:6]
        self.assertEqual(0, frame_header[4] & 4)  # no content checksum flag
        ran = harness.run_to_files(console, ["x"], scratch)
        self.assertEqual(42, ran.code, ran)
        self.assertEqual(b"my_tool argc=2 last=x\r\n", ran.stdout)
        self.assertEqual([], glob.glob(os.path.join(harness.TEMP, "mt_*_%s" % ran.start)))

        with open(os.path.join(build, "my_tool_window.exe"), "rb") as f:
            progress = []
            _, flags, _ = read_settings(Image(f.read()).resources()[(RT_RCDATA, 28, 0x409)], progress)
        self.assertEqual((flags & FLAG_PROGRESS, progress), (FLAG_PROGRESS, [0, 3]))

        # A ";" in a text stays in it: the command's words as written, the
        # product text whole.
        words = os.path.join(build, "my_words_launcher.exe")
        ran = harness.run_to_files(words, ["x"], scratch)
        self.assertEqual(7, ran.code, ran)
        self.assertEqual(b"[PATH=a;b]\r\n[one;word]\r\n[x]\r\n", ran.stdout)
        info = subprocess.run([harness.CONFIG["onefile"], "info", words], stdout=subprocess.PIPE, check=True).stdout
        self.assertIn(b"Words; and more", info)


if __name__ == "__main__":
    unittest.main()
