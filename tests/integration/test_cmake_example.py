"""Builds examples/cmake twice, each time with -j2, and checks that every
build stamps new identities into both programs while recompiling only the two
sources that include the headers.

Vestrel comes from one of three places (--mode):
  package       installed into a staging prefix, found with find_package
  subdirectory  this source tree, added with add_subdirectory
  fetchcontent  this source tree, made available with FetchContent
"""

import os
import textwrap
import unittest

import support
from support import options

# The objects of the example whose sources include a header Vestrel writes
# ({config} is the configuration's directory under a multi-config
# generator); the example's programs and their headers.
IDENTITY_OBJECTS = {"CMakeFiles/stamp_c.dir/{config}c/identity.c.o", "CMakeFiles/stamp_cxx.dir/{config}cxx/identity.cpp.o"}
PROGRAMS = {"stamp_c": "stamp_c_identity/build_identity.h", "stamp_cxx": "generated/cxx/stamp.h"}
CONFIG = "Debug"

STRICT_C = "-Wall -Wextra -Werror"
STRICT_CXX = "-Wall -Wextra -Wconversion -Werror"


def multi_config():
    return "Multi-Config" in options.generator


def cmake_path(path):
    return path.replace("\\", "/")


def superproject(source_dir, how):
    """A project that brings in this source tree |how| and then the example."""
    if how == "subdirectory":
        bring_in = f'add_subdirectory("{cmake_path(options.source_dir)}" vestrel)'
    else:
        bring_in = textwrap.dedent(
            f"""\
            include(FetchContent)
            FetchContent_Declare(vestrel SOURCE_DIR "{cmake_path(options.source_dir)}")
            FetchContent_MakeAvailable(vestrel)"""
        )
    os.makedirs(source_dir)
    with open(os.path.join(source_dir, "CMakeLists.txt"), "w") as f:
        f.write(
            "cmake_minimum_required(VERSION 3.20)\n"
            "project(Superproject LANGUAGES C CXX)\n"
            f"{bring_in}\n"
            f'add_subdirectory("{cmake_path(os.path.join(options.source_dir, "examples", "cmake"))}" example)\n'
        )


class CMakeExampleTest(unittest.TestCase):
    def configure(self, source_dir, build_dir, *extra):
        _, output = support.run(
            [
                options.cmake,
                "-S", source_dir,
                "-B", build_dir,
                "-G", options.generator,
                f"-DCMAKE_C_COMPILER={options.cc}",
                f"-DCMAKE_CXX_COMPILER={options.cxx}",
                f"-DCMAKE_C_FLAGS={STRICT_C}",
                f"-DCMAKE_CXX_FLAGS={STRICT_CXX}",
                *([] if multi_config() else [f"-DCMAKE_BUILD_TYPE={CONFIG}"]),
                *extra,
            ]
        )
        # Any warning fails: CMP0058 (byproducts Ninja does not know of), a
        # deprecation, a variable the project ignores.
        self.assertNotIn("Warning", output, output)

    def build(self, build_dir):
        _, output = support.run([options.cmake, "--build", build_dir, "--parallel", "2", "--config", CONFIG])
        return output

    def test_each_build_stamps_a_new_identity_and_recompiles_only_its_includers(self):
        work = support.scratch_dir(self.addCleanup)
        build_dir = os.path.join(work, "build")
        if options.mode == "package":
            prefix = os.path.join(work, "prefix")
            support.install(prefix)
            self.configure(
                os.path.join(options.source_dir, "examples", "cmake"), build_dir, f"-DCMAKE_PREFIX_PATH={prefix}"
            )
            example_dir = build_dir
        else:
            source_dir = os.path.join(work, "superproject")
            superproject(source_dir, options.mode)
            self.configure(source_dir, build_dir)
            example_dir = os.path.join(build_dir, "example")
        config_dir = CONFIG + "/" if multi_config() else ""
        example_objects = {
            os.path.relpath(os.path.join(example_dir, o.format(config=config_dir)), build_dir).replace(os.sep, "/")
            for o in IDENTITY_OBJECTS
        }
        program_dir = os.path.join(example_dir, config_dir)

        # A clean parallel build: the headers must exist before their
        # includers are compiled.
        self.build(build_dir)
        first = {p: support.printed_guid(os.path.join(program_dir, p)) for p in PROGRAMS}
        before = support.object_times(build_dir)

        self.build(build_dir)
        after = support.object_times(build_dir)
        self.assertGreaterEqual(len(after), 4)
        self.assertEqual(support.rewritten(before, after), example_objects)

        for program, header in PROGRAMS.items():
            with self.subTest(program=program):
                guid = support.printed_guid(os.path.join(program_dir, program))
                self.assertNotEqual(guid, first[program])
                # The program carries the header as it is now, not a stale one.
                fields = support.read_header(os.path.join(example_dir, header))
                self.assertEqual(fields["guid"], guid)
                self.assertEqual(fields["path"], os.path.basename(header))


def add_arguments(parser):
    parser.add_argument("--mode", choices=["package", "subdirectory", "fetchcontent"], required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True, help="the build of Vestrel under test")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cxx", required=True)


if __name__ == "__main__":
    support.main(add_arguments)
