"""A cross build (MinGW-w64, for 64-bit Windows) of a one-source program
stamped by vestrel_identity_header(): the Vestrel that runs in the link is a
host one, named by VESTREL_HOST_EXECUTABLE, and the program, run under wine,
prints the identity of the header on disk. A package whose Vestrel does not
run here is run through CMAKE_CROSSCOMPILING_EMULATOR. Without a Vestrel
that runs on the host, configuring stops with one message naming the fixes,
never the link."""

import os
import re
import shutil
import unittest

import support
from support import options

TOOLCHAIN = "cmake/toolchains/mingw-x86_64.cmake"

PROGRAM = """\
#include <stdio.h>
#include "build_identity.h"
static const unsigned char guid[8] = CODE_GUID;
int main(void) {
  printf("CODE_GUID ");
  for (int i = 0; i < 8; i++) printf("%02X", guid[i]);
  printf("\\n");
  return 0;
}
"""


class CrossBuildTest(unittest.TestCase):
    def setUp(self):
        if not shutil.which("x86_64-w64-mingw32-gcc-posix"):
            self.skipTest("MinGW-w64 (g++-mingw-w64-x86-64-posix) is not installed")
        self.work = support.scratch_dir(self.addCleanup)

    def project(self, bring_in):
        source = os.path.join(self.work, "project")
        os.makedirs(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(
                "cmake_minimum_required(VERSION 3.20)\nproject(Cross C)\n"
                f"{bring_in}\nadd_executable(capp capp.c)\nvestrel_identity_header(capp)\n"
            )
        with open(os.path.join(source, "capp.c"), "w") as f:
            f.write(PROGRAM)
        return source

    def configure(self, source, *extra, expect=0):
        return support.run(
            [
                options.cmake,
                "-S", source,
                "-B", os.path.join(self.work, "build"),
                "-G", "Ninja",
                f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(options.source_dir, TOOLCHAIN)}",
                "-DCMAKE_BUILD_TYPE=Release",
                *extra,
            ],
            expect=expect,
        )

    def test_a_host_vestrel_stamps_the_cross_built_program(self):
        prefix = os.path.join(self.work, "prefix")
        support.install(prefix)
        source = self.project("find_package(Vestrel CONFIG REQUIRED)")
        # The toolchain looks for packages in the MinGW sysroot only: the
        # package is named, and so is the Vestrel that runs on this host.
        _, output = self.configure(
            source,
            f"-DVestrel_DIR={prefix}/lib/cmake/Vestrel",
            f"-DVESTREL_HOST_EXECUTABLE={prefix}/bin/vestrel",
        )
        self.assertNotIn("stamping on every build", output)
        build = os.path.join(self.work, "build")
        support.run([options.cmake, "--build", build, "--parallel", "2"])
        header = support.read_header(os.path.join(build, "capp_identity", "build_identity.h"))
        with open(os.path.join(build, "capp.exe"), "rb") as f:
            self.assertEqual(f.read(2), b"MZ", "capp.exe is not a Windows program")
        if not shutil.which("wine"):
            return
        env = dict(os.environ, WINEPREFIX=os.path.join(self.work, "wine"), WINEDEBUG="-all")
        _, printed = support.run(["wine", os.path.join(build, "capp.exe")], env=env, expect=None)
        match = re.search(r"^CODE_GUID ([0-9A-F]{16})\r?$", printed, re.M)
        if not match:
            self.skipTest(f"wine ran nothing that printed an identity:\n{printed}")
        self.assertEqual(match.group(1), header["guid"])

    def test_a_package_that_does_not_run_here(self):
        # A package made for the target: its "vestrel" cannot be started
        # here. The stand-in emulator runs the host Vestrel in its place and
        # notes each run.
        prefix = os.path.join(self.work, "prefix")
        support.install(prefix)
        host_vestrel = os.path.join(self.work, "host-vestrel")
        os.rename(os.path.join(prefix, "bin", "vestrel"), host_vestrel)
        with open(os.path.join(prefix, "bin", "vestrel"), "wb") as f:
            f.write(b"MZ not a program for this host\n")
        os.chmod(os.path.join(prefix, "bin", "vestrel"), 0o755)
        emulator = os.path.join(self.work, "emulator")
        runs = os.path.join(self.work, "emulator-runs")
        with open(emulator, "w") as f:
            f.write(f'#!/bin/sh\necho "$1" >>"{runs}"\nshift\nexec "{host_vestrel}" "$@"\n')
        os.chmod(emulator, 0o755)
        source = self.project("find_package(Vestrel CONFIG REQUIRED)")
        package = f"-DVestrel_DIR={prefix}/lib/cmake/Vestrel"

        _, output = self.configure(source, package, expect=1)
        output = " ".join(output.split())
        self.assertIn(f"this is a cross build, and the Vestrel package found ({prefix}/bin/vestrel) does not run "
                      "on this host.", output)

        shutil.rmtree(os.path.join(self.work, "build"))
        _, output = self.configure(source, package, f"-DCMAKE_CROSSCOMPILING_EMULATOR={emulator}")
        # No vestrel-link runs here: configure says in one line what the
        # target goes without, and the build makes neither.
        self.assertIn("vestrel_identity_header(capp): no mark and no ledger record for this target: no "
                      "vestrel-link runs on this host (set VESTREL_HOST_EXECUTABLE to a host Vestrel with "
                      "vestrel-link beside it).\n", output)
        build = os.path.join(self.work, "build")
        support.run([options.cmake, "--build", build, "--parallel", "2"])
        support.read_header(os.path.join(build, "capp_identity", "build_identity.h"))
        self.assertEqual(support.marks(os.path.join(build, "capp.exe")), [])
        self.assertFalse(os.path.exists(os.path.join(build, "vestrel-ledger")))
        with open(runs) as f:
            self.assertEqual(f.read(), f"{prefix}/bin/vestrel\n", "the link did not stamp through the emulator")

    def build_and_read(self):
        """Builds; returns the GUID of the header on disk after checking that
        the program carries it (its bytes hold the header's, in order)."""
        build = os.path.join(self.work, "build")
        _, output = support.run([options.cmake, "--build", build, "--parallel", "2"])
        guid = support.read_header(os.path.join(build, "capp_identity", "build_identity.h"))["guid"]
        with open(os.path.join(build, "capp.exe"), "rb") as f:
            self.assertIn(bytes.fromhex(guid), f.read(), "capp.exe does not carry its header's GUID")
        return guid, output

    def test_ways_of_bringing_in_a_host_vestrel(self):
        # Each way a cross build can find a Vestrel that runs here: each
        # stamps inside the link with the host's vestrel-link, never through
        # the emulator, builds nothing of Vestrel's for the target, and an
        # upgraded host tool relinks.
        prefix = os.path.join(self.work, "prefix")
        support.install(prefix)
        emulator = os.path.join(self.work, "emulator")
        runs = os.path.join(self.work, "emulator-runs")
        with open(emulator, "w") as f:
            f.write(f'#!/bin/sh\necho "$@" >>"{runs}"\nexec "$@"\n')
        os.chmod(emulator, 0o755)
        package = f"-DVestrel_DIR={prefix}/lib/cmake/Vestrel"
        host = f"-DVESTREL_HOST_EXECUTABLE={prefix}/bin/vestrel"
        cases = [
            # The installed host package, tried at configure time by what it
            # prints (its usage ends with status 2); an emulator is not needed.
            ("package", "find_package(Vestrel CONFIG REQUIRED)", [package]),
            ("package, with an emulator", "find_package(Vestrel CONFIG REQUIRED)",
             [package, f"-DCMAKE_CROSSCOMPILING_EMULATOR={emulator}"]),
            ("package and VESTREL_HOST_EXECUTABLE", "find_package(Vestrel CONFIG REQUIRED)", [package, host]),
            ("add_subdirectory and VESTREL_HOST_EXECUTABLE", f'add_subdirectory("{options.source_dir}" vestrel)',
             [host]),
        ]
        for name, bring_in, extra in cases:
            with self.subTest(name):
                support.remove(os.path.join(self.work, "project"))
                support.remove(os.path.join(self.work, "build"))
                support.remove(runs)
                source = self.project(bring_in)
                _, output = self.configure(source, *extra)
                self.assertNotIn("stamping on every build", output)
                guid, output = self.build_and_read()
                self.assertFalse(os.path.exists(runs), "Vestrel ran through the emulator")
                built = [p for p in os.listdir(os.path.join(self.work, "build", "vestrel"))
                         if p.startswith("vestrel")] if os.path.isdir(os.path.join(self.work, "build", "vestrel")) else []
                self.assertEqual(built, [], "Vestrel was built for the target")
                os.utime(os.path.join(prefix, "bin", "vestrel"))
                again, output = self.build_and_read()
                self.assertNotEqual(again, guid, f"a new host Vestrel did not relink:\n{output}")

    def test_without_a_host_vestrel_configuring_stops(self):
        # Vestrel's own source tree, built for the target in this build.
        source = self.project(f'add_subdirectory("{options.source_dir}" vestrel)')
        _, output = self.configure(source, expect=1)
        output = " ".join(output.split())
        self.assertIn("vestrel_identity_header: this is a cross build, and Vestrel, built in this project, "
                      "is made for Windows and does not run on this host.", output)
        self.assertIn("Set VESTREL_HOST_EXECUTABLE to a Vestrel built for the host", output)
        self.assertIn("CMAKE_CROSSCOMPILING_EMULATOR", output)


if __name__ == "__main__":
    support.main(support.add_build_arguments)
