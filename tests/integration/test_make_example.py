"""examples/make, the plain make recipe: the link stamps the header and
compiles identity.o against it, so a make run with nothing to do runs
nothing, and each relink (-j2) carries a new identity that matches the
header. The recipe shown in doc/make.md and the README is the one tested here."""

import os
import re
import shutil
import subprocess
import unittest

import support
from support import options


class MakeExampleTest(unittest.TestCase):
    def setUp(self):
        self.work = os.path.join(support.scratch_dir(self.addCleanup), "example")
        shutil.copytree(os.path.join(options.source_dir, "examples", "make"), self.work)
        self.program = os.path.join(self.work, "stamp")
        self.header = os.path.join(self.work, "build_identity.h")

    def make(self, *targets, expect=0):
        return support.run(
            ["make", "-j2", f"VESTREL={options.vestrel}",
             f"VESTREL_LINK={os.path.join(os.path.dirname(options.vestrel), 'vestrel-link')}", f"CC={options.cc}",
             "CFLAGS=-O2 -Wall -Wextra -Werror",
             *targets],
            cwd=self.work,
            expect=expect,
        )

    def program_bytes(self):
        with open(self.program, "rb") as f:
            return f.read()

    def test_only_a_relink_stamps_and_the_program_matches_its_header(self):
        _, output = self.make()
        self.assertNotIn("build identity header generator", output, "the banner belongs in the log only on failure")
        first = support.printed_guid(self.program)
        self.assertEqual(support.read_header(self.header)["guid"], first)
        # The mark and the ledger's record, as in the other integrations.
        self.assertEqual([(m["guid"], m["target"]) for m in support.marks(self.program)], [(first.lower(), "stamp")])
        [record] = support.ledger(os.path.join(self.work, "vestrel-ledger"))
        self.assertEqual((record["guid"], record["build_system"], record["output"]),
                         (first.lower(), "make", os.path.realpath(self.program)))
        before, program = support.object_times(self.work), self.program_bytes()

        _, output = self.make()
        self.assertIn("'stamp' is up to date", output)
        self.assertEqual(support.rewritten(before, support.object_times(self.work)), set())
        self.assertEqual(self.program_bytes(), program)

        # An unrelated source changed: it is recompiled and the link stamps.
        os.utime(os.path.join(self.work, "main.c"))
        self.make()
        self.assertEqual(support.rewritten(before, support.object_times(self.work)), {"main.o", "identity.o"})
        guid = support.printed_guid(self.program)
        self.assertNotEqual(guid, first)
        self.assertEqual(support.read_header(self.header)["guid"], guid)

        # Editing the identity source relinks too.
        os.utime(os.path.join(self.work, "identity.c"))
        self.make()
        self.assertNotEqual(support.printed_guid(self.program), guid)

        self.make("clean")
        self.assertFalse(os.path.exists(self.header), "make clean leaves the header")

    def test_a_failed_stamp_fails_the_link_and_keeps_the_old_program(self):
        self.make()
        program = self.program_bytes()
        os.chmod(self.header, 0o444)  # Vestrel refuses read-only targets, even for root
        os.utime(os.path.join(self.work, "main.c"))
        status, output = self.make(expect=None)
        self.assertNotEqual(status, 0, output)
        self.assertIn("Can't open: build_identity.h", output)
        self.assertIn("build identity header generator", output, "a failed stamp shows the tool's whole output")
        self.assertEqual(self.program_bytes(), program)

    def test_the_tool_named_or_missing(self):
        # A path with a space is one path; a missing tool is named, with the
        # shell's own words, not a bare "Error 1".
        spaced = os.path.join(os.path.dirname(self.work), "tool dir", "vestrel")
        os.makedirs(os.path.dirname(spaced))
        shutil.copy(options.vestrel, spaced)
        self.make(f"VESTREL={spaced}")
        support.read_header(self.header)
        missing = os.path.join(os.path.dirname(self.work), "nowhere", "vestrel")
        os.utime(os.path.join(self.work, "main.c"))
        status, output = self.make(f"VESTREL={missing}", expect=None)
        self.assertNotEqual(status, 0, output)
        self.assertIn(f"vestrel-link: cannot run {missing}: No such file or directory", output)

    def test_documented_recipes_are_the_tested_one(self):
        with open(os.path.join(options.source_dir, "examples", "make", "Makefile")) as f:
            makefile = f.read()
        # doc/make.md shows the recipe whole; the README's quick start shows
        # its lines without the comments, in the Makefile's order.
        for page, whole in (("doc/make.md", True), ("README.md", False)):
            with self.subTest(page), open(os.path.join(options.source_dir, page)) as f:
                blocks = re.findall(r"```make\n(.*?)```", f.read(), re.S)
                self.assertEqual(len(blocks), 1, f"{page} should show one make recipe")
                self.assertIn("$(VESTREL_LINK) link", blocks[0])
                if whole:
                    self.assertIn(blocks[0], makefile)
                else:
                    lines = iter(makefile.splitlines())
                    missing = [line for line in blocks[0].splitlines() if line not in lines]
                    self.assertEqual(missing, [], f"{page}'s recipe lines are not the Makefile's, in its order")


class CommandLineTest(unittest.TestCase):
    """vestrel-link's front door: --help and --version on standard output
    with status 0; a usage error is one line naming what is wrong and a hint,
    on standard error, with status 2; nothing written either way."""

    HINT = "Try 'vestrel-link --help'.\n"

    def test_each_word_its_stream_and_status(self):
        work = support.scratch_dir(self.addCleanup)
        link = os.path.join(os.path.dirname(options.vestrel), "vestrel-link")
        version = os.environ["VESTREL_VERSION"]
        vestrel, header, target = f"--vestrel={options.vestrel}", "--header=id.h", "--target=app"
        commands = ["--", "cc", "-c", "id.c", "-o", "id.o", "--", "cc", "id.o", "-o", "app"]
        # arguments, status, standard output (None: the usage), standard error
        cases = [
            (["--help"], 0, None, ""),
            (["-h"], 0, None, ""),
            (["--version"], 0, f"vestrel-link {version}\n", ""),
            ([], 2, "", "vestrel-link: missing command\n" + self.HINT),
            (["--frobnicate"], 2, "", "vestrel-link: unknown option --frobnicate\n" + self.HINT),
            (["frobnicate"], 2, "", "vestrel-link: unknown command frobnicate\n" + self.HINT),
            (["link", header, target, *commands], 2, "", "vestrel-link link: missing --vestrel=\n" + self.HINT),
            (["link", "--vestrel=", header, target, *commands], 2, "",
             "vestrel-link link: missing --vestrel=\n" + self.HINT),
            (["link", vestrel, target, *commands], 2, "", "vestrel-link link: missing --header=\n" + self.HINT),
            (["link", vestrel, header, *commands], 2, "", "vestrel-link link: missing --target=\n" + self.HINT),
            (["link", vestrel, header, target, "--tagret=x", *commands], 2, "",
             "vestrel-link link: unknown option --tagret=x\n" + self.HINT),
            (["link", vestrel, header, target, "cc", *commands], 2, "",
             "vestrel-link link: unexpected cc (the commands come after --)\n" + self.HINT),
            (["link", vestrel, header, target], 2, "",
             "vestrel-link link: missing the compile command (-- <compile>... -- <link>...)\n" + self.HINT),
            (["link", vestrel, header, target, *commands[:6]], 2, "",
             "vestrel-link link: missing the link command (-- <compile>... -- <link>...)\n" + self.HINT),
            (["meson-prepare", "--header=h", "--source=s.c", "out.h", "out.d"], 2, "",
             "vestrel-link meson-prepare: missing --vestrel=\n" + self.HINT),
            (["meson-prepare", vestrel, "--header=h", "--source=s.c", "--confg=x", "out.h", "out.d"], 2, "",
             "vestrel-link meson-prepare: unknown option --confg=x\n" + self.HINT),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                proc = subprocess.run([link, *args], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=60)
                if out is None:
                    self.assertTrue(proc.stdout.startswith(b"usage: vestrel-link --help | --version\n"), proc.stdout)
                    for word in (b"vestrel-link link --vestrel=<path>", b"vestrel-link meson-prepare",
                                 b"-h, --help", b"--version", b"vestrel-id(1)"):
                        self.assertIn(word, proc.stdout)
                else:
                    self.assertEqual(proc.stdout.decode(), out)
                self.assertEqual((proc.returncode, proc.stderr.decode()), (status, err))
                self.assertEqual(os.listdir(work), [], "a usage error or a help word wrote a file")


def add_arguments(parser):
    parser.add_argument("--vestrel", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cmake")
    parser.add_argument("--build-dir")
    parser.add_argument("--cxx")


if __name__ == "__main__":
    support.main(add_arguments)
