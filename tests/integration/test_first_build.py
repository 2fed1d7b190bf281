"""A plain first configure of this source tree, as a newcomer or a packager
types it: without GoogleTest (hidden with CMAKE_DISABLE_FIND_PACKAGE_GTest) it
configures and builds the tool, saying in one line that the tests are off and
why; with GoogleTest the tests are on; -DBUILD_TESTING=ON without GoogleTest
fails to configure."""

import os
import unittest

import support
from support import options

OFF_LINE = "-- Vestrel's tests are off: GoogleTest not found"
HIDE_GTEST = "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"


class FirstBuildTest(unittest.TestCase):
    def configure(self, *args, expect=0):
        """Configures this source tree into a new directory; returns it and
        the output."""
        build = os.path.join(support.scratch_dir(self.addCleanup), "build")
        _, output = support.run(
            [options.cmake, "-S", options.source_dir, "-B", build, "-G", "Ninja",
             f"-DCMAKE_C_COMPILER={options.cc}", f"-DCMAKE_CXX_COMPILER={options.cxx}", *args],
            expect=expect,
        )
        return build, output

    def test_without_googletest_the_tool_alone_is_built(self):
        build, output = self.configure(HIDE_GTEST)
        said = [line for line in output.splitlines() if "Vestrel's tests" in line]
        self.assertEqual(said, [OFF_LINE + " (-DBUILD_TESTING=ON requires them, OFF leaves them out)"], output)
        self.assertFalse(os.path.exists(os.path.join(build, "tests")))
        support.run([options.cmake, "--build", build])
        _, usage = support.run([os.path.join(build, "vestrel")], expect=2)
        _, expected = support.run([os.path.join(options.build_dir, "vestrel")], expect=2)
        self.assertEqual(usage, expected)
        self.assertTrue(usage.startswith("Vestrel "), usage)

    def test_with_googletest_the_tests_are_on(self):
        build, output = self.configure()
        self.assertNotIn(OFF_LINE, output)
        self.assertTrue(os.path.isfile(os.path.join(build, "tests", "CTestTestfile.cmake")), output)

    def test_tests_required_without_googletest_fail(self):
        _, output = self.configure(HIDE_GTEST, "-DBUILD_TESTING=ON", expect=None)
        self.assertIn("GTest", output)
        self.assertIn("-- Configuring incomplete, errors occurred!", output)



if __name__ == "__main__":
    support.main(support.add_build_arguments)
