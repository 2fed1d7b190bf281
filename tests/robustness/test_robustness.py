#!/usr/bin/env python3
"""Faults and load: vestrel interrupted mid-write, awkward targets (read-only
directories, directories, symbolic links, paths that are not ASCII or not
UTF-8, very long paths) and many runs stamping one file while it is read."""

import argparse
import concurrent.futures
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from identity_header import BANNER, header_fields  # noqa: E402

VESTREL = None
CC = None
SHIM = None  # built once in main()
RANDOM_SHIM = None  # likewise

HERE = os.path.dirname(os.path.abspath(__file__))
NOBODY = 65534
# Seconds any one process the tests start may take.
HANG = 120

OLD_HEADER = b"/* the previous header, kept whole */\r\n#define OLD 1\r\n"


def header_path(data):
    """The path line of a well-formed header, or None."""
    fields = header_fields(data)
    return fields["path"] if fields else None


class RobustnessTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vestrel-robust-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o755)  # so an ordinary user can reach files in it

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def run_vestrel(self, target, prefix=(), vestrel=None, **kwargs):
        proc = subprocess.run(
            [*prefix, vestrel or VESTREL, target],
            cwd=self.dir,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            **kwargs,
            timeout=HANG,
        )
        if proc.returncode == 1:
            # One line that says why.
            self.assertRegex(proc.stderr, rb"\Avestrel: [^\r\n]+: [^\r\n]+\r\n\Z")
        else:
            self.assertEqual(proc.stderr, b"")
        return proc

    def assert_no_temporary_files(self, directory=None):
        directory = directory or self.dir
        self.assertEqual([n for n in os.listdir(directory) if n.startswith(".vestrel-")], [])

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def as_ordinary_user(self, *owned):
        """A command prefix that runs as an ordinary user, who owns the files
        |owned|. Root drops to uid 65534 (root itself ignores permissions);
        anyone else already is one and runs as they are."""
        if os.geteuid() != 0:
            return []
        for path in owned:
            os.chown(path, NOBODY, NOBODY)
        return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


class Interrupted(RobustnessTest):
    """A signal that arrives while the temporary file is open. The preloaded
    shim holds vestrel inside its write() or rename() until the signal comes,
    so the test needs no timing."""

    def run_stalled(self, stage, signal_number, stale_first_name=False):
        self.write("id.h", OLD_HEADER)
        ready_read, ready_write = os.pipe()
        go_read, go_write = os.pipe()
        env = dict(os.environ)
        env.update(
            LD_PRELOAD=SHIM,
            VESTREL_STALL_AT=stage,
            VESTREL_STALL_FD=str(ready_write),
            # The sanitizer build wants its runtime first; the shim only wraps two calls.
            ASAN_OPTIONS=env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0",
        )
        # vestrel starts (sh becomes it, keeping its process id) only once
        # the test says so, by when it knows that id.
        proc = subprocess.Popen(
            ["sh", "-c", 'read -r go <&%d && exec "$@"' % go_read, "sh", VESTREL, "id.h"],
            cwd=self.dir,
            env=env,
            pass_fds=[ready_write, go_read],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)),
        )
        os.close(ready_write)
        os.close(go_read)
        stale = ".vestrel-%d-0.tmp" % proc.pid
        if stale_first_name:
            self.write(stale, b"left by an earlier process with this id")
        os.write(go_write, b"go\n")
        os.close(go_write)
        with os.fdopen(ready_read, "rb") as ready:
            # One byte once vestrel is stalled; end of file if it exits without stalling.
            stalled = ready.read(1) == b"r"
        held = [n for n in os.listdir(self.dir) if n.startswith(".vestrel-")]
        if stalled:
            proc.send_signal(signal_number)
        stdout, stderr = proc.communicate(timeout=HANG)
        self.assertTrue(stalled, "vestrel never reached %s(): %r %r" % (stage, stdout, stderr))
        expected = [stale, ".vestrel-%d-1.tmp" % proc.pid] if stale_first_name else [stale]
        self.assertEqual(sorted(held), expected, "the temporary file exists while held")
        if stale_first_name:
            self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".vestrel-")], [stale],
                             "the interrupt removed the second name, and only that")
            os.unlink(self.path(stale))
        return proc, stdout, stderr

    def test_signal_leaves_old_header_and_no_temporary_file(self):
        for stage in ("write", "rename"):
            for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
                with self.subTest(stage=stage, signal=signal_number.name):
                    proc, stdout, stderr = self.run_stalled(stage, signal_number)
                    self.assertEqual(proc.returncode, -signal_number, "dies of the signal itself")
                    self.assertEqual(stdout, BANNER)
                    self.assertEqual(stderr, b"")
                    self.assertEqual(self.read("id.h"), OLD_HEADER)
                    self.assert_no_temporary_files()

    def test_signal_after_the_first_name_was_taken(self):
        # An earlier process with the same id left .vestrel-<pid>-0.tmp: the
        # run writes .vestrel-<pid>-1.tmp, and an interrupt must remove that.
        proc, stdout, _ = self.run_stalled("write", signal.SIGTERM, stale_first_name=True)
        self.assertEqual(proc.returncode, -signal.SIGTERM)
        self.assertEqual(stdout, BANNER)
        self.assertEqual(self.read("id.h"), OLD_HEADER)
        self.assert_no_temporary_files()


class AwkwardTargets(RobustnessTest):
    def in_read_only_directory(self, contents):
        """ro/id.h holding |contents|, writable by the ordinary user, in a
        directory that takes no new file; the command prefix that runs as that
        user, and a copy of vestrel they can reach wherever the build tree is."""
        os.makedirs(self.path("ro"), exist_ok=True)
        os.chmod(self.path("ro"), 0o755)
        self.write(os.path.join("ro", "id.h"), contents)
        as_user = self.as_ordinary_user(self.path("ro", "id.h"))
        os.chmod(self.path("ro"), 0o555)
        shutil.copy(VESTREL, self.path("vestrel"))
        return as_user, self.path("vestrel")

    def test_read_only_directory_with_writable_file_is_written_in_place(self):
        # Shorter and longer than the new header: nothing of the old one stays.
        for old in (OLD_HEADER, OLD_HEADER * 40):
            with self.subTest(old_bytes=len(old)):
                as_user, vestrel = self.in_read_only_directory(old)
                inode = os.stat(self.path("ro", "id.h")).st_ino
                proc = self.run_vestrel("ro/id.h", prefix=as_user, vestrel=vestrel)
                self.assertEqual((proc.returncode, proc.stdout), (0, BANNER))
                self.assertEqual(header_path(self.read("ro", "id.h")), b"ro/id.h")
                self.assertEqual(os.stat(self.path("ro", "id.h")).st_ino, inode, "the same file, written in place")
                self.assertEqual(sorted(os.listdir(self.path("ro"))), ["id.h"])

    def test_directory_as_target_is_refused(self):
        os.mkdir(self.path("inc"))
        self.write(os.path.join("inc", "keep.h"), OLD_HEADER)
        for target in ("inc", "inc/", self.path("inc")):
            with self.subTest(target=target):
                proc = self.run_vestrel(target)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stdout, BANNER + b"Can't open: " + os.fsencode(target) + b" \r\n")
                self.assertEqual(os.listdir(self.path("inc")), ["keep.h"])
                self.assertEqual(self.read("inc", "keep.h"), OLD_HEADER)
                self.assert_no_temporary_files()

    def test_symbolic_links_are_followed_and_stay_links(self):
        # link name -> where it points: nowhere yet, an existing header, another link
        links = {"dangling.h": "made/by/link.h", "existing.h": "real/id.h", "chain.h": "existing.h"}
        for d in ("made/by", "real"):
            os.makedirs(self.path(d))
        self.write("real/id.h", OLD_HEADER)
        for link, points_to in links.items():
            os.symlink(points_to, self.path(link))
        for link, points_to in links.items():
            with self.subTest(link=link):
                proc = self.run_vestrel(link)
                self.assertEqual((proc.returncode, proc.stdout), (0, BANNER))
                self.assertTrue(os.path.islink(self.path(link)), "the link itself stays a link")
                self.assertEqual(os.readlink(self.path(link)), points_to)
                named = os.path.realpath(self.path(link))
                with open(named, "rb") as f:
                    self.assertEqual(header_path(f.read()), os.fsencode(link))
                self.assert_no_temporary_files()
                self.assert_no_temporary_files(os.path.dirname(named))

    def test_symbolic_links_leading_nowhere_writable_are_refused(self):
        os.mkdir(self.path("d"))
        links = {"loop1": "loop2", "loop2": "loop1", "into-missing": "no/such/dir/id.h", "to-dir": "d"}
        for link, points_to in links.items():
            os.symlink(points_to, self.path(link))
        for link in ("loop1", "into-missing", "to-dir"):
            with self.subTest(link=link):
                proc = self.run_vestrel(link)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stdout, BANNER + b"Can't open: " + link.encode() + b" \r\n")
                self.assertEqual(sorted(os.listdir(self.dir)), sorted([*links, "d"]))
                self.assertEqual({n: os.readlink(self.path(n)) for n in links}, links)
                self.assertEqual(os.listdir(self.path("d")), [])

    def test_paths_outside_ascii_and_outside_utf8(self):
        names = [
            "en-t\u00eate-\u00e9t\u00e9.h".encode("utf-8"),
            "\u30d3\u30eb\u30c9\u756a\u53f7.h".encode("utf-8"),
            b"latin1-\xe9t\xe9.h",
            b"\xff\xfe\x80.h",
            b"tab\there, quote\" and \\ back.h",
        ]
        for name in names:
            with self.subTest(name=name):
                proc = self.run_vestrel(name)
                self.assertEqual((proc.returncode, proc.stdout), (0, BANNER))
                with open(os.path.join(os.fsencode(self.dir), name), "rb") as f:
                    self.assertEqual(header_path(f.read()), name)
                self.assert_no_temporary_files()

    def test_very_long_paths(self):
        # A relative path of |length| characters made of 200-character directory names.
        def long_path(length):
            parts, used = [], 0
            while length - used > 201:
                parts.append("d" * 200)
                used += 201
            parts.append("h" * (length - used - 2) + ".h")
            return "/".join(parts)

        fits = long_path(4000)
        self.assertEqual(len(fits), 4000)
        os.makedirs(self.path(os.path.dirname(fits)))
        proc = self.run_vestrel(fits)
        self.assertEqual((proc.returncode, proc.stdout), (0, BANNER))
        self.assertEqual(header_path(self.read(fits)), fits.encode())
        self.assert_no_temporary_files(self.path(os.path.dirname(fits)))

        # Within the limit, where a temporary file's whole path would not be:
        # named relative to the directory held open, it still serves, whether
        # or not the header existed.
        near = "/".join(["e" * 200] * 20 + ["e" * 60, "h.h"])
        self.assertLess(len(near), 4096)
        # Its absolute form is past the limit: reach it through directory handles.
        directory = os.open(self.dir, os.O_RDONLY | os.O_DIRECTORY)
        for part in near.split("/")[:-1]:
            os.mkdir(part, dir_fd=directory)
            inner = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=directory)
            os.close(directory)
            directory = inner
        self.addCleanup(os.close, directory)
        for existed in (False, True):
            with self.subTest(near_the_limit=len(near), existed=existed):
                proc = self.run_vestrel(near)
                self.assertEqual((proc.returncode, proc.stdout), (0, BANNER))
                header = os.open("h.h", os.O_RDONLY, dir_fd=directory)
                with os.fdopen(header, "rb") as f:
                    self.assertEqual(header_path(f.read()), near.encode())
                self.assertEqual(os.listdir(directory), ["h.h"])

        # Past the system's limit on a path (4096 bytes on Linux): refused, nothing made.
        before = sorted(os.listdir(self.dir))
        too_long = long_path(5000)
        proc = self.run_vestrel(too_long)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout, BANNER + b"Can't open: " + too_long.encode() + b" \r\n")
        self.assertEqual(sorted(os.listdir(self.dir)), before)


class Concurrency(RobustnessTest):
    RUNS = 200
    AT_ONCE = 8

    def test_concurrent_runs_while_a_reader_reads(self):
        proc = self.run_vestrel("id.h")
        self.assertEqual(proc.returncode, 0)

        stop = threading.Event()
        reads, bad = [], []

        def reader():
            while not stop.is_set():
                data = self.read("id.h")
                reads.append(len(data))
                if header_path(data) != b"id.h":
                    bad.append(data)

        thread = threading.Thread(target=reader)
        thread.start()
        try:
            with concurrent.futures.ThreadPoolExecutor(self.AT_ONCE) as pool:
                results = list(pool.map(lambda _: self.run_vestrel("id.h"), range(self.RUNS)))
        finally:
            stop.set()
            thread.join()

        self.assertEqual([p.returncode for p in results], [0] * self.RUNS)
        self.assertTrue(all(p.stdout == BANNER for p in results))
        self.assertGreater(len(reads), 0)
        self.assertEqual(bad[:1], [], "%d of %d reads saw a torn or foreign header" % (len(bad), len(reads)))
        self.assertEqual(header_path(self.read("id.h")), b"id.h")
        self.assert_no_temporary_files()


class Randomness(RobustnessTest):
    """The system's randomness replaced by a preloaded shim (random_shim.c)."""

    def run_with_randomness(self, target, what):
        env = dict(os.environ, LD_PRELOAD=RANDOM_SHIM, VESTREL_RANDOM=what)
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env.get("ASAN_OPTIONS", "")
        return self.run_vestrel(target, env=env)

    def test_guid_is_a_version_4_uuid_whatever_the_bytes(self):
        # Bytes 8-15 of the UUID; the variant bits 10 overwrite the top of the first.
        cases = [("zeros", b"0x80" + b",0x00" * 7), ("ones", b"0xBF" + b",0xFF" * 7)]
        for what, guid in cases:
            with self.subTest(what):
                proc = self.run_with_randomness("id.h", what)
                self.assertEqual((proc.returncode, proc.stdout), (0, BANNER))
                self.assertEqual(header_fields(self.read("id.h"))["guid"], guid)

    def test_dev_urandom_serves_where_getentropy_fails(self):
        proc = self.run_with_randomness("id.h", "urandom")
        self.assertEqual((proc.returncode, proc.stdout), (0, BANNER))
        self.assertEqual(int(header_fields(self.read("id.h"))["guid"][2:4], 16) & 0xC0, 0x80)
        self.assert_no_temporary_files()

    def test_no_randomness_at_all_writes_nothing(self):
        # A GUID made of no random bits would not tell builds apart: the run fails.
        for name, existed in [("id.h", True), ("new.h", False)]:
            with self.subTest(name):
                if existed:
                    self.write(name, OLD_HEADER)
                proc = self.run_with_randomness(name, "none")
                self.assertEqual(proc.stdout, BANNER + b"Can't write: " + name.encode() + b" \r\n")
                self.assertEqual(proc.stderr, b"vestrel: random bytes for the GUID: getentropy: Function not "
                                 b"implemented; /dev/urandom: No such file or directory\r\n")
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(os.path.exists(self.path(name)), existed)
                if existed:
                    self.assertEqual(self.read(name), OLD_HEADER)
                self.assert_no_temporary_files()

    def test_no_randomness_when_written_in_place_keeps_every_old_byte(self):
        as_user, vestrel = AwkwardTargets.in_read_only_directory(self, OLD_HEADER)
        shim = self.path("random_shim.so")  # where the ordinary user can load it
        shutil.copy(RANDOM_SHIM, shim)
        env = dict(os.environ, LD_PRELOAD=shim, VESTREL_RANDOM="none")
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env.get("ASAN_OPTIONS", "")
        proc = self.run_vestrel("ro/id.h", prefix=as_user, vestrel=vestrel, env=env)
        self.assertEqual((proc.returncode, proc.stdout), (1, BANNER + b"Can't write: ro/id.h \r\n"))
        self.assertEqual(self.read("ro", "id.h"), OLD_HEADER)
        self.assertEqual(os.listdir(self.path("ro")), ["id.h"])


def build_shim(cc, out_dir, name="stall_shim"):
    shim = os.path.join(out_dir, name + ".so")
    subprocess.run(
        [cc, "-shared", "-fPIC", "-O1", "-o", shim, os.path.join(HERE, name + ".c"), "-ldl"],
        check=True,
        timeout=HANG,
    )
    return shim


def main():
    global VESTREL, CC, SHIM, RANDOM_SHIM
    parser = argparse.ArgumentParser()
    parser.add_argument("--vestrel", required=True)
    parser.add_argument("--cc", default="cc")
    args, rest = parser.parse_known_args()
    VESTREL = os.path.abspath(args.vestrel)
    CC = args.cc
    build_dir = tempfile.mkdtemp(prefix="vestrel-shim-")
    try:
        SHIM = build_shim(CC, build_dir)
        RANDOM_SHIM = build_shim(CC, build_dir, "random_shim")
        program = unittest.main(argv=[sys.argv[0], *rest], verbosity=2, exit=False)
    finally:
        shutil.rmtree(build_dir, True)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
