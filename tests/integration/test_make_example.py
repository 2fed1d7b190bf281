"""examples/make, the plain make recipe: every make run (-j2) rewrites the
header, recompiles identity.o alone and relinks a program with a new
identity. The recipe shown in the README is the one tested here."""

import os
import re
import shutil
import unittest

import support
from support import options


class MakeExampleTest(unittest.TestCase):
    def make(self, work):
        return support.run(
            ["make", "-j2", f"VESTREL={options.vestrel}", f"CC={options.cc}", "CFLAGS=-O2 -Wall -Wextra -Werror"],
            cwd=work,
        )[1]

    def test_each_make_run_stamps_a_new_identity_and_recompiles_only_its_includer(self):
        work = os.path.join(support.scratch_dir(self.addCleanup), "example")
        shutil.copytree(os.path.join(options.source_dir, "examples", "make"), work)
        program = os.path.join(work, "stamp")

        self.make(work)
        first = support.printed_guid(program)
        before = support.object_times(work)

        self.make(work)
        after = support.object_times(work)
        self.assertEqual(set(after), {"main.o", "identity.o"})
        self.assertEqual(support.rewritten(before, after), {"identity.o"})

        guid = support.printed_guid(program)
        self.assertNotEqual(guid, first)
        self.assertEqual(support.read_header(os.path.join(work, "build_identity.h"))["guid"], guid)

    def test_a_failed_stamp_fails_the_build(self):
        work = os.path.join(support.scratch_dir(self.addCleanup), "example")
        shutil.copytree(os.path.join(options.source_dir, "examples", "make"), work)
        self.make(work)
        header = os.path.join(work, "build_identity.h")
        os.chmod(header, 0o444)  # Vestrel refuses read-only targets, even for root
        status, output = support.run(["make", f"VESTREL={options.vestrel}", f"CC={options.cc}"], cwd=work, expect=None)
        self.assertNotEqual(status, 0, output)
        self.assertIn("Can't open: build_identity.h", output)

    def test_readme_recipe_is_the_tested_one(self):
        with open(os.path.join(options.source_dir, "README.md")) as f:
            readme = f.read()
        blocks = re.findall(r"```make\n(.*?)```", readme, re.S)
        self.assertEqual(len(blocks), 1, "README.md should show one make recipe")
        with open(os.path.join(options.source_dir, "examples", "make", "Makefile")) as f:
            makefile = f.read()
        self.assertIn(blocks[0], makefile)


def add_arguments(parser):
    parser.add_argument("--vestrel", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cmake")
    parser.add_argument("--build-dir")
    parser.add_argument("--cxx")


if __name__ == "__main__":
    support.main(add_arguments)
