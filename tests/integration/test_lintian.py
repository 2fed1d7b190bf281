"""The .deb as Debian's tools see it: lintian, Debian's package checker,
reports no error and no warning on it; it names the packager's maintainer;
the man page and the changelog in it are compressed with "gzip -9n", so every
build of the package gives the same bytes; the copyright file is the
project's, and dpkg reads the changelog as the entry of the version built."""

import gzip
import os
import re
import unittest

import support
from support import options

MAN_PAGE = "usr/share/man/man1/vestrel.1.gz"
CHANGELOG = "usr/share/doc/vestrel/changelog.gz"
COPYRIGHT = "usr/share/doc/vestrel/copyright"

# Who the package names: nobody, unless the packager says who.
MAINTAINERS = {
    "unset": (None, "Vestrel maintainer not set <maintainer-not-set@vestrel.invalid>"),
    "named": ("Ada Packager <ada@packages.example.org>", "Ada Packager <ada@packages.example.org>"),
}


def lintian_version():
    """lintian's version line, or None where it is not installed."""
    try:
        _, output = support.run(["lintian", "--version"], expect=None)
    except FileNotFoundError:
        return None
    match = re.search(r"^Lintian v\S+$", output, re.M)
    return match.group(0) if match else None


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if lintian_version() is None:
            raise unittest.SkipTest("lintian is not installed (scripts/test installs it)")
        cls.work = support.scratch_dir(cls.addClassCleanup)
        cls.debs = {}
        for case, (maintainer, _) in MAINTAINERS.items():
            cls.debs[case] = cls.build(case, maintainer)
        cls.debs["unset again"] = cls.build("unset again", None)

    @classmethod
    def build(cls, name, maintainer):
        """Makes the .deb into a directory of its own and unpacks it there;
        returns (the .deb, the unpacked tree)."""
        out = os.path.join(cls.work, name)
        args = [options.cpack, "--config", os.path.join(options.build_dir, "CPackConfig.cmake"), "-G", "DEB", "-B", out]
        if maintainer:
            args += ["-D", f"CPACK_DEBIAN_PACKAGE_MAINTAINER={maintainer}"]
        support.run(args)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        deb = os.path.join(out, debs[0])
        tree = os.path.join(out, "tree")
        support.run(["dpkg-deb", "--extract", deb, tree])
        return deb, tree

    def read(self, case, path):
        with open(os.path.join(self.debs[case][1], path), "rb") as f:
            return f.read()

    def test_lintian_reports_no_error_or_warning(self):
        # Classification lines (C:) show that lintian read this package; E:
        # and W: lines are its errors and warnings.
        _, output = support.run(["lintian", "--display-level", "+classification", self.debs["unset"][0]], expect=None)
        self.assertIn(f"C: vestrel: trimmed-field Version {options.version}\n", output)
        problems = [line for line in output.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual(problems, [], output)

    def test_maintainer_is_the_packagers(self):
        for case, (_, maintainer) in MAINTAINERS.items():
            with self.subTest(maintainer=case):
                _, field = support.run(["dpkg-deb", "--field", self.debs[case][0], "Maintainer"])
                self.assertEqual(field, maintainer + "\n")

    def test_compressed_files_are_gzip_9n_and_the_same_every_build(self):
        for path, source in ((MAN_PAGE, "doc/vestrel.1"), (CHANGELOG, None)):
            with self.subTest(path=path):
                data = self.read("unset", path)
                # The gzip header: no file name (FLG bit 3), no time stamp
                # (MTIME), best compression (XFL 2).
                self.assertEqual(data[:2], b"\x1f\x8b")
                self.assertEqual(data[3] & 0x08, 0, "a file name is stored")
                self.assertEqual(data[4:8], b"\0\0\0\0", "a time stamp is stored")
                self.assertEqual(data[8], 2, "not compressed with -9")
                self.assertEqual(data, self.read("unset again", path))
                if source:
                    with open(os.path.join(options.source_dir, source), "rb") as f:
                        self.assertEqual(gzip.decompress(data), f.read())

    def test_copyright_is_the_projects(self):
        with open(os.path.join(options.source_dir, "packaging", "copyright"), "rb") as f:
            self.assertEqual(self.read("unset", COPYRIGHT), f.read())

    def test_changelog_names_this_version_and_its_maintainer(self):
        for case, (_, maintainer) in MAINTAINERS.items():
            with self.subTest(maintainer=case):
                changelog = os.path.join(self.work, f"changelog {case}")
                with open(changelog, "wb") as f:
                    f.write(gzip.decompress(self.read(case, CHANGELOG)))
                _, fields = support.run(["dpkg-parsechangelog", "-l", changelog])
                self.assertIn(f"\nVersion: {options.version}\n", fields)
                self.assertIn(f"\nMaintainer: {maintainer}\n", fields)
                self.assertRegex(fields, r"\nChanges:\n(?: .*\n)* +\* ")

    def test_each_changelog_entry_is_newer_than_the_one_below(self):
        # Two releases of one day are signed a minute apart, newest first.
        changelog = os.path.join(self.work, "changelog dates")
        with open(changelog, "wb") as f:
            f.write(gzip.decompress(self.read("unset", CHANGELOG)))
        _, entries = support.run(["dpkg-parsechangelog", "-l", changelog, "--all", "--format", "rfc822"])
        stamps = [int(stamp) for stamp in re.findall(r"^Timestamp: (\d+)$", entries, re.M)]
        self.assertGreater(len(stamps), 1, entries)
        self.assertEqual(stamps, sorted(set(stamps), reverse=True), "entries not each newer than the next")


def add_arguments(parser):
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--build-dir", required=True, help="the build of Vestrel under test")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake")
    parser.add_argument("--cc")
    parser.add_argument("--cxx")


if __name__ == "__main__":
    support.main(add_arguments)
