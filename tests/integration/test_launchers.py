"""vestrel_identity_header() keeps the project's compiler launcher for the
compiles the build system runs, and runs the compile inside the link
without it: with ccache, a build into a fresh build directory is a cache
hit for every compile, identity sources included, and the links add no
cache entries. examples/cmake is built with Ninja, ccache keeping its cache
in the test's own directory."""

import os
import re
import shutil
import unittest

import support
from support import options

PROGRAMS = {"stamp_c": "stamp_c_identity/build_identity.h", "stamp_cxx": "generated/cxx/stamp.h"}


def ccache_stats(env):
    _, output = support.run(["ccache", "--print-stats"], env=env)
    return {k: int(v) for k, v in re.findall(r"^(\w+)\t(\d+)$", output, re.M)}


class LauncherTest(unittest.TestCase):
    def test_ccache_caches_every_compile_the_build_system_runs(self):
        if not shutil.which("ccache"):
            self.skipTest("ccache is not installed")
        work = support.scratch_dir(self.addCleanup)
        prefix = os.path.join(work, "prefix")
        support.install(prefix)
        env = dict(os.environ, CCACHE_DIR=os.path.join(work, "ccache"))
        build_dir = os.path.join(work, "build")

        def configure_and_build():
            support.run(
                [
                    options.cmake,
                    "-S", os.path.join(options.source_dir, "examples", "cmake"),
                    "-B", build_dir,
                    "-G", "Ninja",
                    f"-DCMAKE_C_COMPILER={options.cc}",
                    f"-DCMAKE_CXX_COMPILER={options.cxx}",
                    "-DCMAKE_BUILD_TYPE=Debug",
                    f"-DCMAKE_PREFIX_PATH={prefix}",
                    "-DCMAKE_C_COMPILER_LAUNCHER=ccache",
                    "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache",
                ],
                env=env,
            )
            support.run(["ccache", "--zero-stats"], env=env)
            support.run([options.cmake, "--build", build_dir, "--parallel", "2"], env=env)
            stats = ccache_stats(env)
            guids = {}
            for program, header in PROGRAMS.items():
                guids[program] = support.printed_guid(os.path.join(build_dir, program))
                self.assertEqual(support.read_header(os.path.join(build_dir, header))["guid"], guids[program])
            return stats, guids

        first, first_guids = configure_and_build()
        # Two programs of two sources each: four compiles, all through
        # ccache; the two in-link compiles are not.
        self.assertEqual(first["cache_miss"] + first["direct_cache_hit"] + first["preprocessed_cache_hit"], 4, first)
        shutil.rmtree(build_dir)
        second, second_guids = configure_and_build()
        self.assertEqual(second["direct_cache_hit"] + second["preprocessed_cache_hit"], 4, second)
        self.assertEqual(second["cache_miss"], 0, second)
        for program in PROGRAMS:
            self.assertNotEqual(first_guids[program], second_guids[program], "a cached object carried an old identity")


if __name__ == "__main__":
    support.main(support.add_build_arguments)
