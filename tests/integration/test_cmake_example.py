"""Builds examples/cmake, each time with -j2: a build that changes nothing
rewrites nothing, and a build that relinks a program stamps a new identity
into it, matching its header, while recompiling only what changed.

Vestrel comes from one of three places (--mode):
  package       installed into a staging prefix, found with find_package
  subdirectory  this source tree, added with add_subdirectory
  fetchcontent  this source tree, made available with FetchContent
"""

import os
import shutil
import textwrap
import unittest

import support
from support import options

# The example's programs, their headers ({config} is the configuration's
# directory under a multi-config generator), the source of each that is
# touched and its object. (The link compiles the identity object again, but
# it keeps the time of the build system's compile.)
PROGRAMS = {
    "stamp_c": ("stamp_c_identity/{config}build_identity.h", "c/main.c", "CMakeFiles/stamp_c.dir/{config}c/main.c.o"),
    "stamp_cxx": ("generated/cxx/{config}stamp.h", "cxx/main.cpp", "CMakeFiles/stamp_cxx.dir/{config}cxx/main.cpp.o"),
}
CONFIG = "Debug"

STRICT_C = "-Wall -Wextra -Werror"
STRICT_CXX = "-Wall -Wextra -Wconversion -Werror"


def multi_config():
    return "Multi-Config" in options.generator


def cmake_path(path):
    return path.replace("\\", "/")


def superproject(source_dir, how, example_source):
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
            f'add_subdirectory("{cmake_path(example_source)}" example)\n'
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

    def test_only_a_relink_stamps_and_the_program_matches_its_header(self):
        work = support.scratch_dir(self.addCleanup)
        build_dir = os.path.join(work, "build")
        # A copy, as its sources are touched.
        example_source = os.path.join(work, "example")
        shutil.copytree(os.path.join(options.source_dir, "examples", "cmake"), example_source)
        if options.mode == "package":
            prefix = os.path.join(work, "prefix")
            support.install(prefix)
            self.configure(example_source, build_dir, f"-DCMAKE_PREFIX_PATH={prefix}")
            example_dir = build_dir
        else:
            source_dir = os.path.join(work, "superproject")
            superproject(source_dir, options.mode, example_source)
            self.configure(source_dir, build_dir)
            example_dir = os.path.join(build_dir, "example")
        config_dir = CONFIG + "/" if multi_config() else ""
        program_dir = os.path.join(example_dir, config_dir)

        def in_build(path):
            return os.path.relpath(os.path.join(example_dir, path.format(config=config_dir)), build_dir).replace(
                os.sep, "/")

        def check_identities():
            guids = {}
            for program, (header, *_) in PROGRAMS.items():
                guids[program] = support.printed_guid(os.path.join(program_dir, program))
                path = os.path.join(example_dir, header.format(config=config_dir))
                fields = support.read_header(path)
                self.assertEqual(fields["guid"], guids[program], f"{program} does not carry its header")
                # Named from the top of the build tree, not where that is.
                self.assertEqual(fields["path"], os.path.relpath(path, build_dir).replace(os.sep, "/"))
            return guids

        # A clean parallel build: each program is stamped in its link.
        output = self.build(build_dir)
        self.assertNotIn("build identity header generator", output, "the banner belongs in the log only on failure")
        first = check_identities()

        # Nothing changed: nothing is rewritten.
        before = support.object_times(build_dir)
        self.build(build_dir)
        self.assertEqual(support.rewritten(before, support.object_times(build_dir)), set())
        self.assertEqual(check_identities(), first)

        # A source of each program changed: it is recompiled, and each link
        # compiles its identity object against a new header.
        for _, source, _ in PROGRAMS.values():
            os.utime(os.path.join(example_source, source))
        self.build(build_dir)
        after = support.object_times(build_dir)
        self.assertEqual(
            support.rewritten(before, after), {in_build(p[2]) for p in PROGRAMS.values()})
        second = check_identities()
        for program in PROGRAMS:
            self.assertNotEqual(second[program], first[program], program)


def add_arguments(parser):
    parser.add_argument("--mode", choices=["package", "subdirectory", "fetchcontent"], required=True)
    parser.add_argument("--generator", required=True)
    support.add_build_arguments(parser)


if __name__ == "__main__":
    support.main(add_arguments)
