"""The README and the pages in doc/ lead to one another: every relative link
in them names a file that exists and, where it names a heading
(page.md#heading), a heading that page has; every page in doc/ is linked
from the README. Text moved from one page to another breaks links, and
this says which."""

import glob
import os
import re
import unittest

import support
from support import options

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def source(*parts):
    return os.path.join(options.source_dir, *parts)


def pages():
    """README.md, the other Markdown files beside it and in tests/ and
    bench/, and doc/*.md."""
    names = ["README.md", "DEVELOPERS.md", "CHANGELOG.md", os.path.join("tests", "README.md"),
             os.path.join("bench", "README.md")]
    names += sorted(os.path.relpath(p, options.source_dir) for p in glob.glob(source("doc", "*.md")))
    return [n for n in names if os.path.exists(source(n))]


def prose(text):
    """|text| with fenced code blocks and inline code blanked out, line ends
    kept, so that a link's line can still be told."""
    lines, fenced = [], False
    for line in text.splitlines():
        if line.startswith("```"):
            fenced = not fenced
            line = ""
        lines.append("" if fenced else line)
    return re.sub(r"`[^`]*`", lambda m: "\n" * m.group(0).count("\n"), "\n".join(lines))


def slug(heading):
    """The anchor a Markdown renderer gives a heading: lower case, inline
    code kept as text, punctuation dropped, spaces as hyphens."""
    text = heading.strip().lower().replace("`", "")
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found, seen = set(), {}
    with open(path) as f:
        text = f.read()
    fenced = False
    for line in text.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        match = None if fenced else re.match(r"#{1,6} (.*)", line)
        if match:
            base = slug(match.group(1))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    return found


def links(name):
    """(line, target) of each relative link in |name|; a link's text may
    run over several lines."""
    with open(source(name)) as f:
        text = prose(f.read())
    for match in LINK.finditer(text):
        target = match.group(1)
        if not re.match(r"[a-z]+:", target):
            yield text.count("\n", 0, match.start()) + 1, target


class DocLinksTest(unittest.TestCase):
    def test_every_relative_link_resolves(self):
        for name in pages():
            for number, target in links(name):
                with self.subTest(f"{name}:{number}: {target}"):
                    path, _, anchor = target.partition("#")
                    # An anchor alone names a heading of this page.
                    page = source(name)
                    resolved = os.path.abspath(os.path.join(os.path.dirname(page), path)) if path else page
                    self.assertTrue(os.path.exists(resolved), f"{name}:{number}: {path} does not exist")
                    self.assertTrue(resolved.startswith(os.path.abspath(options.source_dir) + os.sep),
                                    f"{name}:{number}: {path} leads out of the source tree")
                    if anchor:
                        self.assertTrue(resolved.endswith(".md"), f"{name}:{number}: an anchor into {path}")
                        self.assertIn(anchor, anchors(resolved), f"{name}:{number}: {path} has no heading #{anchor}")

    def test_every_doc_page_is_linked_from_the_readme(self):
        linked = {os.path.normpath(t.partition("#")[0]) for _, t in links("README.md")}
        for page in sorted(glob.glob(source("doc", "*.md"))):
            with self.subTest(page):
                self.assertIn(os.path.relpath(page, options.source_dir), linked)


def add_arguments(parser):
    support.add_build_arguments(parser)


if __name__ == "__main__":
    support.main(add_arguments)
