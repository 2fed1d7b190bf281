"""vestrel_identity_header(): the mistakes it reports at configure time, the
cases where it falls back to stamping on every build (and says why), and
that mode: targets sharing one header (one rule for the file, written once a
build), a quiet log, and a failed stamp that shows the tool's output."""

import os
import unittest

import support
from support import options

PROJECT = """\
cmake_minimum_required(VERSION 3.20)
project(FunctionTest LANGUAGES C)
find_package(Vestrel CONFIG REQUIRED)
{body}
"""

SOURCE = """\
#include "build_identity.h"
static const unsigned char guid[8] = CODE_GUID;
int main(void) { return guid[0] & 0; }
"""


class FunctionTest(unittest.TestCase):
    def setUp(self):
        self.work = support.scratch_dir(self.addCleanup)
        self.prefix = os.path.join(self.work, "prefix")
        support.install(self.prefix)

    def project(self, name, body):
        source = os.path.join(self.work, name)
        os.makedirs(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT.format(body=body))
        for program in ("one", "two"):
            with open(os.path.join(source, program + ".c"), "w") as f:
                f.write(SOURCE)
        with open(os.path.join(source, "plain.c"), "w") as f:
            f.write("int main(void) { return 0; }\n")
        return source

    def configure(self, source, expect):
        return support.run(
            [
                options.cmake,
                "-S", source,
                "-B", os.path.join(source, "build"),
                "-G", "Ninja",
                f"-DCMAKE_C_COMPILER={options.cc}",
                f"-DCMAKE_PREFIX_PATH={self.prefix}",
            ],
            expect=expect,
        )[1]

    def test_mistakes_are_reported(self):
        cases = [
            ("no_target", "vestrel_identity_header(missing)", 'no target named "missing"'),
            ("stray_argument", "add_executable(one one.c)\nvestrel_identity_header(one extra)", "unexpected arguments: extra"),
            ("header_without_path", "add_executable(one one.c)\nvestrel_identity_header(one HEADER)", "HEADER needs a path"),
            ("source_without_path", "add_executable(one one.c)\nvestrel_identity_header(one SOURCE)", "SOURCE needs a path"),
            ("interface_library", "add_library(one INTERFACE)\nvestrel_identity_header(one)", "does not compile sources"),
            (
                "two_headers",
                "add_executable(one one.c)\nvestrel_identity_header(one)\nvestrel_identity_header(one HEADER other.h)",
                "already has an identity header",
            ),
            (
                # A directory read earlier set its header up in its link.
                "shared_across_directories",
                'file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/sub/CMakeLists.txt" "add_executable(two \\"'
                '${CMAKE_CURRENT_SOURCE_DIR}/two.c\\")\\nvestrel_identity_header(two HEADER \\"'
                '${CMAKE_CURRENT_BINARY_DIR}/shared/build_identity.h\\")\\n")\n'
                'add_subdirectory("${CMAKE_CURRENT_BINARY_DIR}/sub" sub)\n'
                "add_executable(one one.c)\nvestrel_identity_header(one HEADER shared/build_identity.h)",
                'is already stamped in the link of "two"',
            ),
        ]
        for name, body, message in cases:
            with self.subTest(name):
                output = self.configure(self.project(name, body), expect=1)
                self.assertIn(message, output.replace("\n  ", " "))

    def test_falls_back_to_every_build_and_says_why(self):
        cases = [
            ("static_library", "add_library(one STATIC one.c)\nvestrel_identity_header(one)", "a STATIC_LIBRARY is not linked"),
            ("every_build", "add_executable(one one.c)\nvestrel_identity_header(one EVERY_BUILD)", None),
        ]
        for name, body, why in cases:
            with self.subTest(name):
                output = self.configure(self.project(name, body), expect=0).replace("\n  ", " ")
                if why:
                    self.assertIn(f"vestrel_identity_header(one): stamping on every build: {why}", output)
                else:
                    self.assertNotIn("stamping on every build", output)
                build = os.path.join(self.work, name, "build")
                for _ in range(2):
                    _, output = support.run([options.cmake, "--build", build])
                    self.assertEqual(output.count("Stamping build identity"), 1, output)
                    self.assertNotIn("build identity header generator", output, "the banner belongs only to failures")

    def test_a_target_without_one_identity_source_is_warned_and_the_fix_works(self):
        helper = '#include "build_identity.h"\nint helper(void) { return 0; }\n'
        # name, body, helper.c, the warning's reason and fix, (file, contents) that follow the fix
        cases = [
            ("none", "add_executable(one plain.c)\nvestrel_identity_header(one)", None,
             'no source of it includes "build_identity.h" (C and C++ sources: plain.c). Add #include '
             '"build_identity.h" to the one source that reads the identity, or name that source with '
             "vestrel_identity_header(one SOURCE <file>).",
             ("plain.c", SOURCE)),
            ("several", "add_executable(one one.c helper.c)\nvestrel_identity_header(one)", helper,
             'several of its sources include "build_identity.h": one.c, helper.c. Only one source may include '
             "the header, as only its compile sees the header stamped in the link: keep the #include in one of "
             "them and have the others ask it for the values.",
             ("helper.c", "int helper(void) { return 0; }\n")),
            # Naming one with SOURCE used to leave the other's compile without the header.
            ("several_one_named", "add_executable(one one.c helper.c)\nvestrel_identity_header(one SOURCE one.c)",
             helper, 'several of its sources include "build_identity.h": one.c, helper.c. Only one source',
             ("helper.c", "int helper(void) { return 0; }\n")),
        ]
        for name, body, helper_text, warning, (fixed, fixed_text) in cases:
            with self.subTest(name):
                source = self.project(name, body)
                if helper_text:
                    with open(os.path.join(source, "helper.c"), "w") as f:
                        f.write(helper_text)
                output = self.configure(source, expect=0)
                flat = " ".join(output.split())
                self.assertIn("CMake Warning at ", output)
                self.assertIn("vestrel_identity_header(one): stamping on every build: " + warning, flat)
                # It still builds, stamping on every build as it says.
                build = os.path.join(source, "build")
                _, output = support.run([options.cmake, "--build", build])
                self.assertIn("Stamping build identity", output)

                # Following the fix: no warning, stamped in the link, and a
                # build with nothing to do runs nothing.
                with open(os.path.join(source, fixed), "w") as f:
                    f.write(fixed_text)
                output = self.configure(source, expect=0)
                self.assertNotIn("CMake Warning", output)
                self.assertNotIn("stamping on every build", output)
                _, output = support.run([options.cmake, "--build", build])
                guid = support.read_header(os.path.join(build, "one_identity", "build_identity.h"))["guid"]
                self.assertEqual([m["guid"] for m in support.marks(os.path.join(build, "one"))], [guid.lower()])
                _, output = support.run([options.cmake, "--build", build])
                self.assertIn("ninja: no work to do.", output)

    def test_an_identity_source_of_two_targets_falls_back(self):
        # Its source properties would reach the other target's compile too.
        source = self.project(
            "shared_source",
            "add_executable(one one.c)\nadd_executable(two one.c)\nvestrel_identity_header(one)\n"
            "vestrel_identity_header(two HEADER two_id/build_identity.h EVERY_BUILD)",
        )
        output = self.configure(source, expect=0).replace("\n  ", " ")
        self.assertRegex(output, r'vestrel_identity_header\(one\): stamping on every build: .*one\.c is also '
                                 r'compiled by "two"')
        support.run([options.cmake, "--build", os.path.join(source, "build")])

    def test_targets_sharing_a_header(self):
        # Two rules for one file would stop Ninja ("multiple rules generate").
        source = self.project(
            "shared",
            "add_executable(one one.c)\nadd_executable(two two.c)\n"
            "vestrel_identity_header(one HEADER shared/build_identity.h)\n"
            "vestrel_identity_header(two HEADER shared/build_identity.h)",
        )
        output = self.configure(source, expect=0)
        self.assertIn("vestrel_identity_header(one): stamping on every build: it shares", output)
        build = os.path.join(source, "build")
        for _ in range(2):
            _, output = support.run([options.cmake, "--build", build, "--parallel", "2"])
            self.assertEqual(output.count("Stamping build identity"), 1, output)
        header = os.path.join(build, "shared", "build_identity.h")
        support.read_header(header)

        # A failed stamp stops the build and shows all Vestrel printed.
        os.chmod(header, 0o444)  # Vestrel refuses read-only targets, even for root
        status, output = support.run([options.cmake, "--build", build], expect=None)
        self.assertNotEqual(status, 0, output)
        self.assertIn("build identity header generator", output)
        self.assertIn("Can't open: shared/build_identity.h", output)



if __name__ == "__main__":
    support.main(support.add_build_arguments)
