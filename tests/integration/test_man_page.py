"""doc/vestrel.1 formats without a single groff warning, and names the
version being built."""

import os
import re
import unittest

import support
from support import options


class ManPageTest(unittest.TestCase):
    def setUp(self):
        self.page = os.path.join(options.source_dir, "doc", "vestrel.1")

    def test_groff_warns_of_nothing(self):
        _, output = support.run(["groff", "-ww", "-z", "-man", self.page])
        self.assertEqual(output, "")

    def test_renders_every_section(self):
        _, text = support.run(["groff", "-ww", "-man", "-Tascii", "-P-cbou", self.page])
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "THE HEADER", "HOW THE FILE IS REPLACED",
                        "EXIT STATUS", "ENVIRONMENT"):
            with self.subTest(section=section):
                self.assertRegex(text, rf"(?m)^{section}$")

    def test_title_names_this_version(self):
        with open(self.page) as f:
            title = f.readline()
        match = re.match(r'\.TH VESTREL 1 \d{4}-\d\d-\d\d "Vestrel (\S+)"', title)
        self.assertIsNotNone(match, title)
        self.assertEqual(match.group(1), options.version)


def add_arguments(parser):
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake")
    parser.add_argument("--build-dir")
    parser.add_argument("--cc")
    parser.add_argument("--cxx")


if __name__ == "__main__":
    support.main(add_arguments)
