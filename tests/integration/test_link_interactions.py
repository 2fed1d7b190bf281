"""The link-time stamp with the features a CMake project combines it with,
one target per feature in one project (Ninja, installed package): tools
that wrap the compile (clang-tidy, include-what-you-use, cppcheck), precompiled headers, a unity
build, link-time optimisation, each linker installed (bfd, gold, lld,
mold), a target that falls back to every-build beside ones that do not;
then the same project with every command through a response file, and a
leftover header beside an identity source.

Each stamped program prints its GUID. After the first build and after an
edit, each carries the GUID of its header on disk, and a build with nothing
to do runs nothing."""

import os
import re
import shutil
import subprocess
import unittest

import support
from support import options

IDENTITY = support.PRINTING_IDENTITY
MAIN = support.PRINTING_MAIN


def linker_works(name):
    """Whether the C compiler links with -fuse-ld=<name> here (the probe's
    output says why not)."""
    probe = support.run_bounded([options.cc, f"-fuse-ld={name}", "-x", "c", "-", "-o", os.devnull],
                                support.QUICK_TIMEOUT, input=b"int main(void) { return 0; }\n",
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return probe.returncode == 0, probe.stdout.decode("utf-8", "replace").strip()


def features():
    """{target: (CMake lines after add_executable, why it is left out or None)}."""
    out = {
        "pch": ("target_precompile_headers(pch PRIVATE <stdio.h>)", None),
        "unity": ("set_target_properties(unity PROPERTIES UNITY_BUILD ON)", None),
        "lto": ("set_target_properties(lto PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)", None),
        "tidy": ('if(WITH_TIDY)\n  set_target_properties(tidy PROPERTIES C_CLANG_TIDY "clang-tidy")\nendif()',
                 None if shutil.which("clang-tidy") else "clang-tidy is not installed"),
        "iwyu": ('set_target_properties(iwyu PROPERTIES C_INCLUDE_WHAT_YOU_USE "include-what-you-use")',
                 None if shutil.which("include-what-you-use") else "include-what-you-use is not installed"),
        "cppcheck": ('set_target_properties(cppcheck PROPERTIES C_CPPCHECK "cppcheck;--quiet")',
                     None if shutil.which("cppcheck") else "cppcheck is not installed"),
    }
    for linker in ("bfd", "gold", "lld", "mold"):
        works, why = linker_works(linker)
        out[linker] = (f"target_link_options({linker} PRIVATE -fuse-ld={linker})",
                       None if works else f"{options.cc} -fuse-ld={linker} fails: {why}")
    return out


class LinkInteractionsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = support.scratch_dir(cls.addClassCleanup)
        cls.work = work
        cls.prefix = os.path.join(work, "prefix")
        support.install(cls.prefix)
        cls.source = os.path.join(work, "project")
        cls.features = features()
        cls.stamped = [t for t, (_, why) in cls.features.items() if why is None] + ["after"]
        files = {}
        lines = ["cmake_minimum_required(VERSION 3.16)", "project(Interactions C)",
                 "find_package(Vestrel CONFIG REQUIRED)", "option(WITH_TIDY \"\" ON)"]
        # A target that falls back (no source includes the header) first:
        # the one after it in the same directory is still stamped in its link.
        lines += ["add_executable(fallback main_only.c)", "vestrel_identity_header(fallback)"]
        for target in cls.stamped:
            # Each target its own identity source: one compiled by two targets is
            # stamped on every build.
            files[f"{target}_identity.c"] = IDENTITY
            lines += [f"add_executable({target} main.c {target}_identity.c other.c)", f"vestrel_identity_header({target})"]
            if target in cls.features:
                lines.append(cls.features[target][0])
        files["CMakeLists.txt"] = "\n".join(lines) + "\n"
        files.update({
            "main.c": MAIN,
            "other.c": "int other(void) { return 1; }\n",
            "main_only.c": "int main(void) { return 0; }\n",
        })
        os.makedirs(cls.source)
        for name, text in files.items():
            with open(os.path.join(cls.source, name), "w") as f:
                f.write(text)

    def configure(self, build, *extra):
        _, output = support.run([
            options.cmake, "-S", self.source, "-B", build, "-G", "Ninja",
            f"-DCMAKE_C_COMPILER={options.cc}", f"-DCMAKE_PREFIX_PATH={self.prefix}",
            "-DCMAKE_BUILD_TYPE=Release", *extra])
        return output

    def ninja(self, build, *args, expect=0):
        return support.run(["ninja", "-C", build, "-j2", *args], expect=expect)[1]

    def assert_each_carries_its_header(self, build, targets):
        guids = {}
        for target in targets:
            with self.subTest(target=target):
                guid = support.printed_guid(os.path.join(build, target))
                header = support.read_header(os.path.join(build, f"{target}_identity", "build_identity.h"))
                self.assertEqual(guid, header["guid"], f"{target} and its header disagree")
                self.assertNotEqual(guid, "0" * 16, f"{target} carries the placeholder")
                guids[target] = guid
        return guids

    def check_build(self, build, targets):
        first = self.assert_each_carries_its_header(build, targets)
        # The fallback target stamps on every build; the others run nothing.
        self.assertIn("ninja: no work to do.", self.ninja(build, "-d", "explain", *targets))
        os.utime(os.path.join(self.source, "main.c"))
        self.ninja(build, *targets)
        second = self.assert_each_carries_its_header(build, targets)
        for target in targets:
            self.assertNotEqual(second[target], first[target], f"{target} was not stamped again")
        self.assertIn("ninja: no work to do.", self.ninja(build, "-d", "explain", *targets))

    def test_features_beside_the_stamp(self):
        for target, (_, why) in self.features.items():
            if why:
                print(f"left out: {target}: {why}")
        build = os.path.join(self.work, "plain")
        output = self.configure(build)
        # Only the target without an includer falls back, with its own reason.
        # A warning's text is wrapped by CMake.
        fallbacks = re.findall(r"vestrel_identity_header\((\w+)\): stamping on every build: (.{43})",
                               " ".join(output.split()))
        self.assertEqual(fallbacks,
                         [("fallback", 'no source of it includes "build_identity.h"')], output[-3000:])
        self.ninja(build)
        self.check_build(build, self.stamped)

    def test_every_command_through_a_response_file(self):
        build = os.path.join(self.work, "rsp")
        # clang-tidy reads no response file of its own accord, with or without Vestrel.
        self.configure(build, "-DCMAKE_NINJA_FORCE_RESPONSE_FILE=ON", "-DWITH_TIDY=OFF")
        self.ninja(build)
        with open(os.path.join(build, "build.ninja")) as f:
            self.assertIn("RSP_FILE = CMakeFiles/after.dir/after_identity.c.o.rsp", f.read(), "no response file")
        self.check_build(build, self.stamped)

    def test_a_leftover_header_beside_the_identity_source(self):
        build = os.path.join(self.work, "leftover")
        leftover = os.path.join(self.source, "build_identity.h")
        with open(leftover, "w") as f:
            f.write("#define CODE_GUID {1,2,3,4,5,6,7,8}\n")
        self.addCleanup(support.remove, leftover)
        status, output = support.run([
            options.cmake, "-S", self.source, "-B", build, "-G", "Ninja", f"-DCMAKE_C_COMPILER={options.cc}",
            f"-DCMAKE_PREFIX_PATH={self.prefix}", "-DWITH_TIDY=OFF"], expect=None)
        self.assertNotEqual(status, 0, output)
        self.assertIn(f"{leftover} is beside the identity source", " ".join(output.split()), output[-2000:])

        # Appearing after the configure, it fails the link, which names it.
        os.remove(leftover)
        self.configure(build, "-DWITH_TIDY=OFF")
        self.ninja(build, "after")
        with open(os.path.join(build, "after"), "rb") as f:
            program = f.read()
        with open(leftover, "w") as f:
            f.write("#define CODE_GUID {1,2,3,4,5,6,7,8}\n")
        os.utime(os.path.join(self.source, "main.c"))
        output = self.ninja(build, "after", expect=1)
        self.assertIn(f"vestrel-link: the identity source read {leftover} instead of the header just stamped, "
                      f"{os.path.join(build, 'after_identity', 'build_identity.h')}", output)
        with open(os.path.join(build, "after"), "rb") as f:
            self.assertEqual(f.read(), program, "the program was linked with the leftover's identity")
        os.remove(leftover)
        self.ninja(build, "after")
        self.assert_each_carries_its_header(build, ["after"])


if __name__ == "__main__":
    support.main(support.add_build_arguments)
