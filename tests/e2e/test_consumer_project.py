"""A user's own CMake project that uses this one exactly as the README shows
(add_subdirectory, then add_onefile_launcher), configured and built in a
directory of its own, declared for C only: it builds none of this project's
tests, packs its application and the launcher runs it."""

import os
import subprocess
import unittest

import harness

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
            f.write(CMAKE_LISTS % {"root": ROOT})
        with open(os.path.join(source, "my_tool.c"), "w") as f:
            f.write(MY_TOOL_C)
        configure = subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" +
                                    os.path.join(ROOT, "cmake", "mingw-w64-x86_64.cmake")],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(0, configure.returncode, configure.stdout.decode()[-3000:])
        targets = subprocess.run(["cmake", "--build", build, "--target", "help"], stdout=subprocess.PIPE).stdout
        self.assertNotIn(b"test_app", targets)  # the project's tests stay out of the user's build
        self.assertNotIn(b"bench_app", targets)
        built = subprocess.run(["cmake", "--build", build, "-j4", "--target", "my_tool"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(0, built.returncode, built.stdout.decode()[-3000:])
        result = harness.run(os.path.join(build, "my_tool.exe"), ["a", "last one"])
        self.assertEqual(42, result.code, result)
        self.assertEqual(b"my_tool argc=3 last=last one\r\n", result.stdout)
        self.assertEqual([], result.target_dirs())


if __name__ == "__main__":
    unittest.main()
