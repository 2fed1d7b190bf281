"""doc/vestrel.1, doc/vestrel-link.1 and doc/vestrel-id.1 format without a single groff
warning and name the version being built; vestrel.1 shows the CMake and
make recipes of the examples (test_meson.py checks its Meson one)."""

import os
import re
import unittest

import support
from support import options


class ManPageTest(unittest.TestCase):
    def setUp(self):
        self.page = os.path.join(options.source_dir, "doc", "vestrel.1")

    def test_groff_warns_of_nothing(self):
        for page in ("vestrel.1", "vestrel-link.1", "vestrel-id.1"):
            with self.subTest(page):
                _, output = support.run(["groff", "-ww", "-z", "-man", os.path.join(options.source_dir, "doc", page)])
                self.assertEqual(output, "")

    def test_renders_every_section(self):
        _, text = support.run(["groff", "-ww", "-man", "-Tascii", "-P-cbou", self.page])
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "THE HEADER", "HOW THE FILE IS REPLACED",
                        "EXIT STATUS", "ENVIRONMENT"):
            with self.subTest(section=section):
                self.assertRegex(text, rf"(?m)^{section}$")

    def test_lookup_page_renders_every_section(self):
        _, text = support.run(["groff", "-ww", "-man", "-Tascii", "-P-cbou",
                               os.path.join(options.source_dir, "doc", "vestrel-id.1")])
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "OUTPUT", "LIST", "PUBLISH", "LEDGERS", "PUSH",
                        "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"):
            with self.subTest(section=section):
                self.assertRegex(text, rf"(?m)^{section}$")

    def test_title_names_this_version(self):
        for page, name in (("vestrel.1", "VESTREL"), ("vestrel-link.1", "VESTREL-LINK"), ("vestrel-id.1", "VESTREL-ID")):
            with self.subTest(page), open(os.path.join(options.source_dir, "doc", page)) as f:
                title = f.readline()
                match = re.match(rf'\.TH {name} 1 \d{{4}}-\d\d-\d\d "Vestrel (\S+)"', title)
                self.assertIsNotNone(match, title)
                self.assertEqual(match.group(1), options.version)

    def test_each_page_leads_to_the_others(self):
        pages = ("vestrel", "vestrel-link", "vestrel-id")
        for page in pages:
            with self.subTest(page):
                _, text = support.run(["groff", "-ww", "-man", "-Tascii", "-P-cbou",
                                       os.path.join(options.source_dir, "doc", page + ".1")])
                see_also = re.search(r"(?ms)^SEE ALSO$(.*?)(?=^\S)", text)
                self.assertIsNotNone(see_also, f"{page}(1) has no SEE ALSO")
                named = set(re.findall(r"(vestrel(?:-link|-id)?)\(1\)", see_also.group(1)))
                self.assertEqual(named, set(pages) - {page})

    def test_help_and_version_are_documented(self):
        # The words the programs take, in each page's synopsis and options.
        for page, words in (("vestrel.1", ("--help", "-h", "--version")),
                            ("vestrel-link.1", ("--help", "-h", "--version"))):
            with self.subTest(page):
                _, text = support.run(["groff", "-ww", "-man", "-Tascii", "-P-cbou",
                                       os.path.join(options.source_dir, "doc", page)])
                synopsis = re.search(r"(?ms)^SYNOPSIS$(.*?)^DESCRIPTION$", text).group(1)
                self.assertIn(" | ".join(words), synopsis)
                self.assertRegex(text, r"(?m)^ {7}--help, -h$")
                self.assertRegex(text, r"(?m)^ {7}--version$")

    def test_recipes_are_the_examples(self):
        with open(self.page) as f:
            blocks = re.findall(r"^\.EX\n(.*?)^\.EE$", f.read(), re.S | re.M)

        def plain(text):
            for escape, char in (("\\(aq", "'"), ("\\-", "-"), ("\\&", ""), ("\\e", "\\")):
                text = text.replace(escape, char)
            return text

        examples = {"vestrel_identity_header(": "examples/cmake/CMakeLists.txt", "$(VESTREL)": "examples/make/Makefile"}
        for marker, example in examples.items():
            with self.subTest(example):
                recipe = [plain(b) for b in blocks if marker in b]
                self.assertEqual(len(recipe), 1, f"the man page should show one recipe with {marker}")
                with open(os.path.join(options.source_dir, example)) as f:
                    lines = f.read().splitlines()
                # Every line of the recipe is a line of the example, in order
                # (the example may have comments between them).
                at = 0
                for line in recipe[0].splitlines():
                    self.assertIn(line, lines[at:], f"{line!r} is not in {example} (in this order)")
                    at = lines.index(line, at) + 1


def add_arguments(parser):
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake")
    parser.add_argument("--build-dir")
    parser.add_argument("--cc")
    parser.add_argument("--cxx")


if __name__ == "__main__":
    support.main(add_arguments)
