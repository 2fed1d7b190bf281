"""vestrel_identity_header(): the mistakes it reports at configure time, and
targets sharing one header (one rule for the file, written once a build)."""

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
            ("interface_library", "add_library(one INTERFACE)\nvestrel_identity_header(one)", "does not compile sources"),
            (
                "two_headers",
                "add_executable(one one.c)\nvestrel_identity_header(one)\nvestrel_identity_header(one HEADER other.h)",
                "already has an identity header",
            ),
        ]
        for name, body, message in cases:
            with self.subTest(name):
                output = self.configure(self.project(name, body), expect=1)
                self.assertIn(message, output.replace("\n  ", " "))

    def test_targets_sharing_a_header(self):
        # Two rules for one file would stop Ninja ("multiple rules generate").
        source = self.project(
            "shared",
            "add_executable(one one.c)\nadd_executable(two two.c)\n"
            "vestrel_identity_header(one HEADER shared/build_identity.h)\n"
            "vestrel_identity_header(two HEADER shared/build_identity.h)",
        )
        self.configure(source, expect=0)
        build = os.path.join(source, "build")
        for _ in range(2):
            _, output = support.run([options.cmake, "--build", build, "--parallel", "2"])
            self.assertEqual(output.count("Stamping build identity"), 1, output)
        support.read_header(os.path.join(build, "shared", "build_identity.h"))


def add_arguments(parser):
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True, help="the build of Vestrel under test")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cxx")


if __name__ == "__main__":
    support.main(add_arguments)
