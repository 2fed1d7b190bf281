"""The packages CPack makes: the .deb installs with dpkg (into a root of its
own that knows this machine's C library, so dependencies are checked as on
this machine) and is removed again cleanly; the .tar.gz unpacks into the
install layout. In both, vestrel runs and writes a header."""

import glob
import os
import re
import subprocess
import tarfile
import unittest

import support
from identity_header import BANNER, VERSION
from support import options

DPKG_STATUS = "/var/lib/dpkg/status"  # this machine's package database
FILES = ["usr/bin/vestrel", "usr/lib/cmake/Vestrel/VestrelConfig.cmake"]
# The .deb has its man page compressed, as Debian asks; the .tar.gz has it as
# cmake --install lays it out.
DEB_FILES = FILES + ["usr/bin/vestrel-id", "usr/share/man/man1/vestrel.1.gz", "usr/share/man/man1/vestrel-id.1.gz",
                     "usr/share/doc/vestrel/copyright"]
TARBALL_FILES = FILES + ["usr/bin/vestrel-id", "usr/share/man/man1/vestrel.1", "usr/share/man/man1/vestrel-id.1"]


def dpkg_env():
    env = dict(os.environ)
    # dpkg looks for ldconfig and start-stop-daemon on the PATH.
    env["PATH"] = env.get("PATH", "/usr/bin:/bin") + ":/usr/local/sbin:/usr/sbin:/sbin"
    return env


def stanzas(status_text, names):
    """The entries of a dpkg status file for the packages |names|."""
    wanted = []
    for stanza in status_text.split("\n\n"):
        match = re.search(r"^Package: (\S+)$", stanza, re.M)
        if match and match.group(1) in names:
            wanted.append(stanza.strip("\n"))
    return wanted


class PackagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = support.scratch_dir(cls.addClassCleanup)
        support.run(
            [options.cpack, "--config", os.path.join(options.build_dir, "CPackConfig.cmake"), "-G", "DEB;TGZ", "-B", cls.out]
        )

    def only(self, pattern):
        found = glob.glob(os.path.join(self.out, pattern))
        self.assertEqual(len(found), 1, f"{pattern} in {os.listdir(self.out)}")
        return found[0]

    def check_vestrel_runs(self, program, work):
        header = os.path.join(work, "build_id.h")
        _, output = support.run([program, header])
        self.assertEqual(output, BANNER.decode())
        support.read_header(header)

    @unittest.skipUnless(os.path.isfile(DPKG_STATUS), f"no {DPKG_STATUS}: not a Debian system")
    def test_deb_installs_runs_and_removes(self):
        deb = self.only(f"vestrel_{VERSION}_*.deb")
        _, control = support.run(["dpkg-deb", "--field", deb, "Package", "Version", "Depends"])
        self.assertIn("Package: vestrel\n", control)
        self.assertIn(f"Version: {VERSION}\n", control)
        depends = re.search(r"^Depends: (.*)$", control, re.M).group(1)
        needed = {re.match(r"\s*([^\s(]+)", d).group(1).split(":")[0] for d in depends.split(",")}
        self.assertIn("libc6", needed)
        # The programs are C++ with the C++ runtime linked in: nothing else,
        # but libcurl for vestrel-id where it was built with it.
        _, dynamic = support.run(["readelf", "-d", os.path.join(options.build_dir, "vestrel-id")])
        curl = {"libcurl4"} if "libcurl.so.4" in dynamic else set()
        self.assertEqual(needed, {"libc6"} | curl, depends)

        # A dpkg database of its own, holding this machine's entries for the
        # packages vestrel depends on (and no files for them).
        root = os.path.join(support.scratch_dir(self.addCleanup), "root")
        admin = os.path.join(root, "var", "lib", "dpkg")
        for sub in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, sub))
        with open(DPKG_STATUS) as f:
            entries = stanzas(f.read(), needed)
        self.assertEqual(len(entries), len(needed), f"not all of {needed} installed here")
        with open(os.path.join(admin, "status"), "w") as f:
            f.write("\n\n".join(entries) + "\n\n")
        open(os.path.join(admin, "available"), "w").close()
        for stanza in entries:
            name = re.search(r"^Package: (\S+)$", stanza, re.M).group(1)
            arch = re.search(r"^Architecture: (\S+)$", stanza, re.M)
            suffix = f":{arch.group(1)}" if arch and arch.group(1) != "all" else ""
            open(os.path.join(admin, "info", f"{name}{suffix}.list"), "w").close()

        # Into a root of its own, so an ordinary user may install there too.
        dpkg = ["dpkg", f"--root={root}", "--log=/dev/null", "--force-not-root"]
        support.run(dpkg + ["--install", deb], env=dpkg_env())
        _, status = support.run(dpkg + ["--status", "vestrel"], env=dpkg_env())
        self.assertIn("Status: install ok installed", status)
        for path in DEB_FILES:
            with self.subTest(path=path):
                self.assertTrue(os.path.isfile(os.path.join(root, path)))
        self.check_vestrel_runs(os.path.join(root, "usr/bin/vestrel"), root)
        _, usage = support.run([os.path.join(root, "usr/bin/vestrel-id"), "--help"])
        self.assertTrue(usage.startswith("usage: vestrel-id "), usage)

        support.run(dpkg + ["--remove", "vestrel"], env=dpkg_env())
        for path in DEB_FILES:
            self.assertFalse(os.path.exists(os.path.join(root, path)), path)

    def test_tarball_unpacks_to_the_install_layout(self):
        tarball = self.only(f"vestrel-{VERSION}-*.tar.gz")
        top = os.path.basename(tarball)[: -len(".tar.gz")]
        work = support.scratch_dir(self.addCleanup)
        with tarfile.open(tarball) as tar:
            names = set(tar.getnames())
            for path in TARBALL_FILES:
                self.assertIn(f"{top}/{path[len('usr/'):]}", names)
            tar.extractall(work)
        self.check_vestrel_runs(os.path.join(work, top, "bin", "vestrel"), work)


def add_arguments(parser):
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--cmake")
    parser.add_argument("--build-dir", required=True, help="the build of Vestrel under test")
    parser.add_argument("--source-dir")
    parser.add_argument("--cc")
    parser.add_argument("--cxx")


if __name__ == "__main__":
    support.main(add_arguments)
