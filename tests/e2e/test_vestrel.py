#!/usr/bin/env python3
"""End-to-end tests: run the built vestrel binary and compare the exact bytes
of standard output, of the file it writes, and its exit status."""

import argparse
import os
import re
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
from identity_header import (  # noqa: E402
    BANNER, HELP, LATEST_SOURCE_DATE, USAGE, header_fields, reproducible_fields, reproducible_guid)

VESTREL = None
CC = None
CXX = None
CONSUMER_DIR = None

FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
NOBODY = 65534
UNKNOWN_UID = 54321  # no password entry for it on a stock machine
SHARED_GID = 54322  # a group the tests make up to share a header
PLANTER = 4321  # another user, who plants files and links where everyone may write
DIRECTORY_OWNER = 4323  # a user who owns a shared directory
# Only a failure detector: a run that has not ended by then hangs.
HANG = 120

# What a failed run writes to standard error: one line, "vestrel: ", the step
# that failed and what it acted on, ": " and the reason.
FAILURE_LINE = re.compile(rb"vestrel: [^\r\n]+: [^\r\n]+\r\n\Z")

def parse_header(data):
    """The header's fields as a dict of bytes; fails the calling test if malformed."""
    fields = header_fields(data)
    if fields is None:
        raise AssertionError("not a well-formed identity header:\n%r" % data)
    return fields


def as_user(uid):
    """preexec_fn that drops the child to |uid| (and the same gid). Only root
    can switch users: for anyone else the calling test (or subtest) is
    skipped, with the reason."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("running as uid %d needs root" % uid)

    def drop():
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)

    return drop


class VestrelTest(unittest.TestCase):
    """Each test runs in a fresh temporary directory."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vestrel-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def make_device(self, name, mode, minor):
        """Our own character device node with the numbers of one of the
        memory devices (1, minor): never the system's own. Skips without
        root."""
        device = self.path(name)
        try:
            os.mknod(device, mode | stat.S_IFCHR, os.makedev(1, minor))
        except PermissionError:
            self.skipTest("making a device node needs root")
        return device

    def run_vestrel(self, *args, env=None, preexec_fn=None, cwd=None):
        try:
            proc = subprocess.run(
                [VESTREL, *args],
                cwd=cwd or self.dir,
                env=env,
                preexec_fn=preexec_fn,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                timeout=HANG,
            )
        except subprocess.TimeoutExpired:
            self.fail("vestrel %r hangs" % (args,))
        self.assert_standard_error(proc)
        return proc

    def assert_standard_error(self, proc):
        """Nothing on standard error after a success or the usage text; one
        line that says why after a failure."""
        if proc.returncode == 1:
            self.assertRegex(proc.stderr, FAILURE_LINE)
        else:
            self.assertEqual(proc.stderr, b"", "nothing goes to standard error")

    def write_file(self, name, data, mode=None):
        with open(self.path(name), "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(self.path(name), mode)

    def read_file(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def assert_no_temporary_files(self, directory=None):
        leftovers = [n for n in os.listdir(directory or self.dir) if n.startswith(".vestrel-")]
        self.assertEqual(leftovers, [])

    def assert_written(self, proc, name, path_text=None):
        """A successful run: banner only, status 0, a valid header naming the path."""
        self.assertEqual(proc.stdout, BANNER)
        self.assertEqual(proc.returncode, 0)
        fields = parse_header(self.read_file(name))
        self.assertEqual(fields["path"], os.fsencode(path_text if path_text is not None else name))
        self.assert_no_temporary_files()
        return fields


class CommandLine(VestrelTest):
    def test_wrong_argument_count_prints_usage_and_touches_nothing(self):
        self.write_file("existing.h", b"old")
        for args in [(), ("a.h", "b.h"), ("existing.h", "b.h"), ("a.h", "b.h", "c.h")]:
            with self.subTest(args=args):
                proc = self.run_vestrel(*args)
                self.assertEqual(proc.stdout, BANNER + USAGE)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(sorted(os.listdir(self.dir)), ["existing.h"])
                self.assertEqual(self.read_file("existing.h"), b"old")

    def test_usage_redirected_to_a_file(self):
        with open(self.path("out.txt"), "wb") as out:
            status = subprocess.run([VESTREL], cwd=self.dir, stdout=out, timeout=HANG).returncode
        self.assertEqual(status, 2)
        self.assertEqual(self.read_file("out.txt"), BANNER + USAGE)

    def test_help_and_version_write_no_file(self):
        # word, environment additions, what follows the banner on standard output
        cases = [
            ("--help", {}, HELP),
            ("-h", {}, HELP),
            ("--version", {}, b""),
            # Asked for help, the tool does not first judge SOURCE_DATE_EPOCH.
            ("--help", {"SOURCE_DATE_EPOCH": "x"}, HELP),
            ("--version", {"SOURCE_DATE_EPOCH": "x"}, b""),
        ]
        for word, extra, after in cases:
            with self.subTest(word=word, env=extra):
                proc = self.run_vestrel(word, env=dict(os.environ, **extra))
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, BANNER + after, b""))
                self.assertEqual(os.listdir(self.dir), [])
        # The help's first line is the usage text; it ends in a line end.
        self.assertTrue(HELP.startswith(USAGE + b"\r\n") and HELP.endswith(b".\r\n"))
        self.assertNotIn(b"\n", HELP.replace(b"\r\n", b""))

    def test_option_like_and_wildcard_arguments_are_plain_paths(self):
        self.write_file("x.h", b"keep")
        # A header named like an option is written through a path that is not one.
        for name in ["./--help", "./-h", "./--version", "-help", "--HELP", "--version=1", "-", "--",
                     "/?"[1:], "*.h", "?.h", "a b.h"]:
            with self.subTest(name=name):
                self.assert_written(self.run_vestrel(name), name)
        self.assertEqual(self.read_file("x.h"), b"keep")

    def test_path_is_taken_byte_for_byte(self):
        for name in ["..\\include\\ident.h", "caf\xe9.h", "\udcff\udcfe.h"]:
            with self.subTest(name=name):
                self.assert_written(self.run_vestrel(name), name)

    def test_long_path(self):
        # Over 259 characters in all, through directories that exist.
        relative = os.path.join(*(["d" * 50] * 6), "identity.h")
        os.makedirs(self.path(os.path.dirname(relative)))
        self.assertGreater(len(relative), 259)
        self.assert_written(self.run_vestrel(relative), relative)


class OpenFailures(VestrelTest):
    def test_open_failure_message_and_nothing_created(self):
        os.mkdir(self.path("adir"))
        self.write_file("afile", b"")
        long_name = "x" * 300 + ".h"
        cases = [  # path, what standard error says after "vestrel: "
            ("", "open : the path is empty"),
            ("missing/x.h", "resolve missing/x.h: No such file or directory"),
            ("adir", "open adir: it is a directory"),
            ("adir/", "open adir/: the path names a directory"),
            ("afile/x.h", "resolve afile/x.h: Not a directory"),
            (long_name, "resolve %s: File name too long" % long_name),
        ]
        for name, why in cases:
            with self.subTest(name=name):
                proc = self.run_vestrel(name)
                self.assertEqual(proc.stdout, BANNER + b"Can't open: " + name.encode() + b" \r\n")
                self.assertEqual(proc.stderr, b"vestrel: " + why.encode() + b"\r\n")
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(sorted(os.listdir(self.dir)), ["adir", "afile"])
                self.assertEqual(os.listdir(self.path("adir")), [])

    def test_read_only_file_is_left_unchanged(self):
        old = b"#define OLD 1\n"
        cases = [
            ("no write bit, even for root", 0o444, None),
            ("not writable by this user", 0o644, NOBODY),
        ]
        os.chmod(self.dir, 0o777)
        for label, mode, uid in cases:
            with self.subTest(label):
                self.write_file("ro.h", old, mode)
                proc = self.run_vestrel("ro.h", preexec_fn=as_user(uid) if uid is not None else None)
                self.assertEqual(proc.stdout, BANNER + b"Can't open: ro.h \r\n")
                self.assertEqual(proc.stderr, b"vestrel: open ro.h: the file is read-only\r\n")
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(self.read_file("ro.h"), old)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("ro.h")).st_mode), mode)
                self.assert_no_temporary_files()
                os.unlink(self.path("ro.h"))


class Replacement(VestrelTest):
    def test_longer_file_is_replaced_completely(self):
        self.write_file("id.h", b"x" * 10000, 0o640)
        # The header pattern is anchored at the end: nothing of the old content may remain.
        self.assert_written(self.run_vestrel("id.h"), "id.h")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("id.h")).st_mode), 0o640, "permissions are kept")

    def test_new_file_gets_0666_less_umask(self):
        # 002 tells 0666 less the umask (0664) from a fixed 0644.
        for mask, mode in [(0o027, 0o640), (0o002, 0o664)]:
            with self.subTest(umask=oct(mask)):
                old = os.umask(mask)
                try:
                    self.assert_written(self.run_vestrel("new.h"), "new.h")
                finally:
                    os.umask(old)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("new.h")).st_mode), mode)
                os.unlink(self.path("new.h"))

    def test_symbolic_link_is_followed(self):
        os.mkdir(self.path("real"))
        self.write_file("real/id.h", b"old")
        os.symlink("real/id.h", self.path("link.h"))
        self.assert_written(self.run_vestrel("link.h"), "link.h")
        self.assertTrue(os.path.islink(self.path("link.h")))
        parse_header(self.read_file("real/id.h"))
        self.assert_no_temporary_files(self.path("real"))

    def test_relative_links_in_a_subdirectory(self):
        # A relative link is read from the link's own directory, not from
        # where vestrel runs.
        os.mkdir(self.path("sub"))
        cases = [("sub/link.h", "id.h", "sub/id.h"), ("sub/up.h", "../up.h", "up.h")]
        for link, points_to, real in cases:
            with self.subTest(link=link, points_to=points_to):
                self.write_file(real, b"old")
                os.symlink(points_to, self.path(link))
                self.assert_written(self.run_vestrel(link), link)
                self.assertEqual(os.readlink(self.path(link)), points_to)
                parse_header(self.read_file(real))
                self.assert_no_temporary_files(self.path("sub"))

    @unittest.skipUnless(os.geteuid() == 0, "giving a file to another user needs root")
    def test_owner_and_group_kept_when_root_replaces(self):
        os.chmod(self.dir, 0o777)
        self.write_file("id.h", b"old", 0o664)
        os.chown(self.path("id.h"), NOBODY, NOBODY)
        self.assert_written(self.run_vestrel("id.h"), "id.h")
        st = os.stat(self.path("id.h"))
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (NOBODY, NOBODY, 0o664))
        # And the user can still write it after root did.
        proc = self.run_vestrel("id.h", preexec_fn=as_user(NOBODY))
        self.assertEqual(proc.stdout, BANNER)

    def test_two_runs_give_different_guids(self):
        # The version and variant bits are checked with fixed random bytes in
        # the robustness tests, where they cannot pass by chance.
        first = self.assert_written(self.run_vestrel("id.h"), "id.h")
        second = self.assert_written(self.run_vestrel("id.h"), "id.h")
        self.assertNotEqual(first["guid"], second["guid"])

    def test_stdout_as_target_is_written_in_place(self):
        proc = self.run_vestrel("/dev/stdout")
        self.assertEqual(proc.returncode, 0)
        self.assertTrue(proc.stdout.startswith(BANNER))
        self.assertEqual(parse_header(proc.stdout[len(BANNER):])["path"], b"/dev/stdout")

    def test_standard_streams_redirected_to_files_at_long_paths(self):
        # /proc/self/fd/N, where these lead, reports a size of 64 whatever
        # path it holds: the header reaches the file at any length. The file
        # is a regular one, so it is replaced like any other.
        for length in (64, 65, 300):
            for target, fd in (("/dev/stdout", 1), ("/dev/fd/1", 1), ("/dev/stderr", 2)):
                with self.subTest(length=length, target=target):
                    rest = length - len(self.dir) - 1  # in names of at most 200 characters
                    name = "d" * 100 + "/" + "o" * (rest - 101) if rest > 200 else "o" * rest
                    os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
                    redirected = self.path(name)
                    self.assertEqual(len(redirected), length)
                    with open(redirected, "wb") as out:
                        streams = {"stdout": out} if fd == 1 else {"stdout": subprocess.PIPE, "stderr": out}
                        proc = subprocess.run([VESTREL, target], cwd=self.dir, **streams, timeout=HANG)
                    self.assertEqual(proc.returncode, 0)
                    if fd == 2:
                        self.assertEqual(proc.stdout, BANNER)
                    self.assertEqual(parse_header(self.read_file(name))["path"], target.encode())
                    self.assert_no_temporary_files(os.path.dirname(redirected))
                    os.unlink(redirected)

    def test_hard_link_keeps_the_old_header(self):
        # The target becomes a new file; its other name still holds the old one.
        self.write_file("id.h", b"old")
        os.link(self.path("id.h"), self.path("other-name.h"))
        self.assert_written(self.run_vestrel("id.h"), "id.h")
        self.assertEqual(self.read_file("other-name.h"), b"old")

    def test_fifo_is_written_in_place(self):
        os.mkfifo(self.path("fifo"))
        # The reader is there before vestrel opens the FIFO; the header fits its buffer.
        reader = os.open(self.path("fifo"), os.O_RDONLY | os.O_NONBLOCK)
        try:
            proc = self.run_vestrel("fifo")
            received = os.read(reader, 1 << 16)
        finally:
            os.close(reader)
        self.assertEqual((proc.stdout, proc.returncode), (BANNER, 0))
        self.assertEqual(parse_header(received)["path"], b"fifo")
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode), "still a FIFO")
        self.assert_no_temporary_files()

    def test_fifo_without_a_reader_fails_at_once(self):
        os.mkfifo(self.path("fifo"))
        proc = self.run_vestrel("fifo")
        self.assertEqual(proc.stdout, BANNER + b"Can't open: fifo \r\n")
        self.assertEqual(proc.stderr, b"vestrel: open fifo: No such device or address\r\n")
        self.assertEqual(proc.returncode, 1)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode), "still a FIFO")
        self.assertEqual(os.listdir(self.dir), ["fifo"])

    def test_device_without_write_bits_is_refused(self):
        # Root could write it, but a device with no write bit at all is
        # read-only as a file is.
        device = self.make_device("null", 0o444, 3)
        os.chmod(device, 0o444)
        proc = self.run_vestrel("null")
        self.assertEqual(proc.stdout, BANNER + b"Can't open: null \r\n")
        self.assertEqual(proc.stderr, b"vestrel: open null: the file is read-only\r\n")
        self.assertEqual(proc.returncode, 1)
        self.assertTrue(stat.S_ISCHR(os.lstat(device).st_mode))

    @unittest.skipUnless(os.geteuid() == 0, "files of other users and groups need root to make")
    def test_a_write_bit_for_group_or_others_is_enough(self):
        # Read-only means: no write bit at all, or none that lets this user
        # write. The owner's bit alone decides neither.
        def member_of_the_group():
            os.setgroups([SHARED_GID])
            os.setgid(NOBODY)
            os.setuid(NOBODY)

        os.chmod(self.dir, 0o777)
        cases = [  # label, mode, owner, group, how vestrel runs
            ("root, others may write", 0o446, NOBODY, NOBODY, None),
            ("root, the group may write", 0o464, NOBODY, NOBODY, None),
            ("a member of the group that alone may write", 0o060, 0, SHARED_GID, member_of_the_group),
        ]
        for label, mode, owner, group, preexec_fn in cases:
            with self.subTest(label):
                self.write_file("id.h", b"old", mode)
                os.chown(self.path("id.h"), owner, group)
                self.assert_written(self.run_vestrel("id.h", preexec_fn=preexec_fn), "id.h")
                self.assertEqual(stat.S_IMODE(os.stat(self.path("id.h")).st_mode), mode)
                os.unlink(self.path("id.h"))

    @unittest.skipUnless(os.geteuid() == 0, "a file of a group the user is in needs root to make")
    def test_group_shared_header_keeps_its_group(self):
        # root:G 0664, replaced by a member of G who cannot give the file to
        # root: it is theirs now, but stays G's, so the rest of G can write it.
        os.chmod(self.dir, 0o777)
        self.write_file("id.h", b"old", 0o664)
        os.chown(self.path("id.h"), 0, SHARED_GID)

        def member_of_the_group():
            os.setgroups([SHARED_GID])
            os.setgid(NOBODY)
            os.setuid(NOBODY)

        self.assert_written(self.run_vestrel("id.h", preexec_fn=member_of_the_group), "id.h")
        st = os.stat(self.path("id.h"))
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (NOBODY, SHARED_GID, 0o664))


@unittest.skipUnless(os.geteuid() == 0, "files and links of other users need root to make")
class StickySharedDirectory(VestrelTest):
    """A sticky directory everyone may write, as /tmp, owned by root."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)
        os.mkdir(self.path("shared"))
        os.chmod(self.path("shared"), 0o1777)

    def test_the_directory_owners_writable_header_is_written_in_place(self):
        # The directory keeps root's file from being replaced by anyone else,
        # but the file lets everyone write it: it is written in place, and an
        # old header longer than the new one leaves nothing behind.
        self.write_file("shared/id.h", b"/* old */\n" * 100, 0o666)
        inode = os.stat(self.path("shared/id.h")).st_ino
        proc = self.run_vestrel("shared/id.h", preexec_fn=as_user(NOBODY))
        self.assert_written(proc, "shared/id.h")
        st = os.stat(self.path("shared/id.h"))
        self.assertEqual((st.st_ino, st.st_uid), (inode, 0), "the same file, still root's")
        self.assert_no_temporary_files(self.path("shared"))

    def test_links_planted_by_another_user_are_not_followed(self):
        os.mkdir(self.path("private"), 0o700)
        secret = b"root's own file\n"
        self.write_file("private/secret.h", secret, 0o600)
        os.symlink(self.path("private/secret.h"), self.path("shared/planted.h"))
        os.symlink(self.path("private"), self.path("shared/planted-dir"))
        for link in ("shared/planted.h", "shared/planted-dir"):
            os.lchown(self.path(link), NOBODY, NOBODY)
        # The link itself, or a directory on the way: neither is followed.
        for target, link in [("shared/planted.h", "shared/planted.h"),
                             ("shared/planted-dir/secret.h", "shared/planted-dir")]:
            with self.subTest(target=target):
                proc = self.run_vestrel(target)
                self.assertEqual(proc.stdout, BANNER + b"Can't open: " + target.encode() + b" \r\n")
                self.assertEqual(proc.stderr, b"vestrel: follow link " + link.encode() +
                                 b": another user's link in a sticky directory everyone may write\r\n")
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(self.read_file("private/secret.h"), secret)
                self.assertEqual(os.listdir(self.path("private")), ["secret.h"])
                self.assertEqual(sorted(os.listdir(self.path("shared"))), ["planted-dir", "planted.h"])

    def test_planted_files_are_refused_the_users_and_the_owners_replaced(self):
        planted = b"#define PLANTED 1\n"
        cases = [  # label, directory owner, who runs, the file's owner, a FIFO, the outcome
            ("another user's file, root runs", 0, 0, PLANTER, False, "refused"),
            ("another user's FIFO, root runs", 0, 0, PLANTER, True, "refused"),
            ("another user's file, an ordinary user runs", 0, NOBODY, PLANTER, False, "refused"),
            ("another user's FIFO, an ordinary user runs", 0, NOBODY, PLANTER, True, "refused"),
            ("the user's own file", 0, NOBODY, NOBODY, False, "replaced"),
            ("root's own file", 0, 0, 0, False, "replaced"),
            ("the directory owner's file, root runs", DIRECTORY_OWNER, 0, DIRECTORY_OWNER, False, "replaced"),
            ("the directory owner's file, an ordinary user runs", 0, NOBODY, 0, False, "in place"),
        ]
        target = self.path("shared/id.h")
        for label, directory_owner, runner, owner, fifo, outcome in cases:
            with self.subTest(label):
                os.chown(self.path("shared"), directory_owner, directory_owner)
                if fifo:
                    os.mkfifo(target)
                else:
                    self.write_file("shared/id.h", planted)
                os.chmod(target, 0o666)
                os.chown(target, owner, owner)
                before = os.stat(target)
                proc = self.run_vestrel("shared/id.h", preexec_fn=as_user(runner) if runner else None)
                after = os.lstat(target)
                if outcome == "refused":
                    self.assertEqual(proc.stdout, BANNER + b"Can't open: shared/id.h \r\n")
                    self.assertEqual(proc.stderr, b"vestrel: open shared/id.h: another user's file in a sticky "
                                                  b"directory everyone may write\r\n")
                    self.assertEqual(proc.returncode, 1)
                    self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
                    if not fifo:
                        self.assertEqual(self.read_file("shared/id.h"), planted)
                else:
                    self.assert_written(proc, "shared/id.h")
                    self.assertEqual(after.st_uid, owner, "the header is still its owner's")
                    self.assertEqual(after.st_ino == before.st_ino, outcome == "in place")
                self.assertEqual(os.listdir(self.path("shared")), ["id.h"])
                os.unlink(target)

    def test_the_rules_need_a_sticky_directory_everyone_may_write(self):
        # A team's sticky directory (1775) or a plain one everyone may write
        # (0777) is not such a place: another user's link there is followed,
        # and their file replaced, as anywhere else.
        os.mkdir(self.path("real"))
        for mode, shared in [(0o1777, True), (0o1773, True), (0o1775, False), (0o0777, False)]:
            for kind in ("link", "file"):
                with self.subTest(mode=oct(mode), kind=kind):
                    shutil.rmtree(self.path("m"), True)
                    os.mkdir(self.path("m"))
                    os.chmod(self.path("m"), mode)
                    self.write_file("real/id.h", b"old")
                    if kind == "link":
                        os.symlink("../real/id.h", self.path("m/id.h"))
                    else:
                        self.write_file("m/id.h", b"old", 0o666)
                    os.lchown(self.path("m/id.h"), PLANTER, PLANTER)
                    proc = self.run_vestrel("m/id.h")
                    if shared:
                        what = b"follow link m/id.h: another user's link" if kind == "link" else \
                            b"open m/id.h: another user's file"
                        self.assertEqual(proc.stdout, BANNER + b"Can't open: m/id.h \r\n")
                        self.assertEqual(proc.stderr, b"vestrel: " + what +
                                         b" in a sticky directory everyone may write\r\n")
                        self.assertEqual(self.read_file("real/id.h"), b"old")
                    else:
                        self.assert_written(proc, "real/id.h" if kind == "link" else "m/id.h", "m/id.h")

    def test_links_of_the_user_or_the_directory_owner_are_followed(self):
        # Root owns the directory and runs vestrel: its own link is followed.
        os.mkdir(self.path("real"))
        self.write_file("real/id.h", b"old")
        os.symlink("../real/id.h", self.path("shared/own.h"))
        self.assert_written(self.run_vestrel("shared/own.h"), "real/id.h", "shared/own.h")
        self.assertTrue(os.path.islink(self.path("shared/own.h")))


def limit_file_size():
    """preexec_fn: no file may grow past 0 bytes. SIGXFSZ stays at its default
    disposition, which kills: vestrel itself must ignore it so that the write
    fails instead."""
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))


class WriteFailures(VestrelTest):
    OLD = b"/* the previous header */\r\n"

    def test_file_size_limit_keeps_the_old_header(self):
        for name in ["id.h", "new.h"]:
            with self.subTest(name=name):
                existed = name == "id.h"
                if existed:
                    self.write_file(name, self.OLD)
                proc = self.run_vestrel(name, preexec_fn=limit_file_size)
                self.assertEqual(proc.stdout, BANNER + b"Can't write: " + name.encode() + b" \r\n")
                self.assertRegex(proc.stderr, rb"\Avestrel: write \.vestrel-\d+-0\.tmp: File too large\r\n\Z")
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(os.path.exists(self.path(name)), existed)
                if existed:
                    self.assertEqual(self.read_file(name), self.OLD)
                self.assert_no_temporary_files()

    def test_file_size_limit_when_written_in_place(self):
        # A directory that takes no new file, holding a header the user may
        # write: the header is written in place, and the limit fails that
        # write as it fails a temporary file's.
        os.chmod(self.dir, 0o755)
        locked = self.path("locked")
        os.mkdir(locked)
        self.write_file("locked/id.h", self.OLD, 0o666)
        os.chmod(locked, 0o555)
        self.addCleanup(os.chmod, locked, 0o755)
        # Root writes into any directory: the run drops to an ordinary user.
        drop = as_user(NOBODY) if os.geteuid() == 0 else (lambda: None)

        def limited_user():
            limit_file_size()
            drop()

        proc = self.run_vestrel("locked/id.h", preexec_fn=limited_user)
        self.assertEqual(proc.stdout, BANNER + b"Can't write: locked/id.h \r\n")
        self.assertEqual(proc.stderr, b"vestrel: write locked/id.h: File too large\r\n")
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(os.listdir(locked), ["id.h"], "nothing but the header in the directory")
        self.assertEqual(self.read_file("locked/id.h"), self.OLD, "every old byte stays")

    def test_full_device(self):
        device = self.make_device("full", 0o666, 7)
        proc = self.run_vestrel("full")
        self.assertEqual(proc.stdout, BANNER + b"Can't write: full \r\n")
        self.assertEqual(proc.stderr, b"vestrel: write full: No space left on device\r\n")
        self.assertEqual(proc.returncode, 1)
        self.assertTrue(stat.S_ISCHR(os.lstat(device).st_mode), "the device is still a device")
        self.assert_no_temporary_files()


def faketime_env(moment, tz):
    """An environment in which the clock stands still at |moment| (seconds)."""
    env = dict(os.environ)
    env.update(
        LD_PRELOAD=FAKETIME_LIB,
        FAKETIME=str(moment),
        FAKETIME_FMT="%s",
        TZ=tz,
        # A sanitizer build would otherwise object to a library loaded ahead of its runtime.
        ASAN_OPTIONS="verify_asan_link_order=0:" + env.get("ASAN_OPTIONS", ""),
    )
    return env


@unittest.skipUnless(os.path.exists(FAKETIME_LIB), "libfaketime is not installed")
class Clock(VestrelTest):
    def test_fixed_clock(self):
        cases = [
            (1078841107, "UTC", b"Tue Mar 09 14:05:07 2004", b"404DCF13"),
            (1073741824, "UTC", b"Sat Jan 10 13:37:04 2004", b"40000000"),
            (1073741824, "EST5", b"Sat Jan 10 08:37:04 2004", b"40000000"),
            (1073692800, "UTC", b"Sat Jan 10 00:00:00 2004", b"3FFF4080"),
            (2208988800, "UTC", b"Sun Jan 01 00:00:00 2040", b"83AA7E80"),
            (2208988800, "EST5", b"Sat Dec 31 19:00:00 2039", b"83AA7E80"),
        ]
        for moment, tz, text, stamp in cases:
            with self.subTest(moment=moment, tz=tz):
                fields = self.assert_written(self.run_vestrel("id.h", env=faketime_env(moment, tz)), "id.h")
                self.assertEqual((fields["text"], fields["stamp"]), (text, stamp))

    def test_worked_example_lines(self):
        name = "..\\include\\ident.h"
        self.run_vestrel(name, env=faketime_env(1078841107, "UTC"))
        lines = self.read_file(name).split(b"\r\n")
        self.assertEqual(lines[:9] + lines[10:12] + lines[13:], [
            b"/*",
            b" * ..\\include\\ident.h ",
            b" * ================================================= ",
            b" * Generated by Vestrel - build identity, do not edit. ",
            b"*/",
            b"",
            b"#ifndef VESTREL_H",
            b"#define VESTREL_H",
            b"",
            b'#define COMPILE_TIME_DATE_STR "Tue Mar 09 14:05:07 2004"',
            b"#define COMPILE_TIME_DATE_INT 0x404DCF13",
            b"#endif",
            b"",
        ])


class SourceDateEpoch(VestrelTest):
    """SOURCE_DATE_EPOCH set: the header follows from the value and the path alone."""

    OLD = b"/* the previous header */\r\n"

    def run_with(self, value, *args, env=None, preexec_fn=None):
        env = dict(env if env is not None else os.environ, SOURCE_DATE_EPOCH=value)
        return self.run_vestrel(*args, env=env, preexec_fn=preexec_fn)

    def test_accepted_values(self):
        cases = [
            (b"0", 0, b"Thu Jan 01 00:00:00 1970", b"00000000"),
            (b"1073741824", 1073741824, b"Sat Jan 10 13:37:04 2004", b"40000000"),
            (b"2147483648", 2**31, b"Tue Jan 19 03:14:08 2038", b"80000000"),
            (b"4294967301", 2**32 + 5, b"Sun Feb 07 06:28:21 2106", b"00000005"),
            (b"253402300799", LATEST_SOURCE_DATE, b"Fri Dec 31 23:59:59 9999", b"FFF4417F"),
            # Leading zeros spell the same number, and give the same GUID.
            (b"0001073741824", 1073741824, b"Sat Jan 10 13:37:04 2004", b"40000000"),
        ]
        for text, value, time_text, stamp in cases:
            with self.subTest(value=text):
                self.write_file("id.h", self.OLD)
                proc = self.run_with(text, "id.h", env=dict(os.environ, TZ="EST5"))
                self.assertEqual((proc.stdout, proc.returncode), (BANNER, 0))
                self.assertEqual(parse_header(self.read_file("id.h")), reproducible_fields(value, b"id.h", time_text, stamp))
                self.assert_no_temporary_files()

    def test_refused_values_touch_no_file(self):
        cases = [b"-1", b"+1", b"12a", b" 5", b"5 ", b"0x10", b"1.5", b"",
                 b"99999999999999999999", b"18446744073709551616",  # twenty digits, past 64 bits
                 b"18446744073709551615",  # fits 64 bits, but its year does not fit four digits
                 b"253402300800"]  # 10000-01-01 00:00:00 UTC, one past the latest accepted second
        for text in cases:
            with self.subTest(value=text):
                self.write_file("id.h", self.OLD)
                for name in ["id.h", "new.h"]:
                    proc = self.run_with(text, name)
                    self.assertEqual(proc.stdout, BANNER + b"Can't use SOURCE_DATE_EPOCH: " + text + b" \r\n")
                    self.assertEqual(proc.returncode, 1)
                    self.assertEqual(sorted(os.listdir(self.dir)), ["id.h"])
                    self.assertEqual(self.read_file("id.h"), self.OLD)

    def test_usage_comes_before_the_value_and_the_value_before_the_open(self):
        proc = self.run_with(b"12a")
        self.assertEqual((proc.stdout, proc.returncode), (BANNER + USAGE, 2))
        proc = self.run_with(b"12a", "missing/id.h")
        self.assertEqual((proc.stdout, proc.returncode), (BANNER + b"Can't use SOURCE_DATE_EPOCH: 12a \r\n", 1))
        proc = self.run_with(b"12", "missing/id.h")
        self.assertEqual((proc.stdout, proc.returncode), (BANNER + b"Can't open: missing/id.h \r\n", 1))

    def test_same_value_and_path_give_the_same_bytes_anywhere(self):
        # Other zones, other users, another clock: nothing of the builder shows.
        os.chmod(self.dir, 0o777)
        runs = [("UTC", None, None), ("JST-9", None, None), ("EST5", NOBODY, None)]
        if os.path.exists(FAKETIME_LIB):
            runs.append(("America/St_Johns", None, 2208988800))
        outputs = set()
        for tz, uid, moment in runs:
            with self.subTest(tz=tz, uid=uid, clock=moment):
                if uid is not None and os.geteuid() != 0:
                    self.skipTest("switching to another uid needs root")
                env = faketime_env(moment, tz) if moment is not None else dict(os.environ, TZ=tz)
                proc = self.run_with(b"1700000000", "a.h", env=env,
                                     preexec_fn=as_user(uid) if uid is not None else None)
                self.assertEqual((proc.stdout, proc.returncode), (BANNER, 0))
                outputs.add(self.read_file("a.h"))
                os.unlink(self.path("a.h"))
        self.assertEqual(len(outputs), 1, "every run wrote the same bytes")
        self.assertEqual(parse_header(outputs.pop()),
                         reproducible_fields(1700000000, b"a.h", b"Tue Nov 14 22:13:20 2023", b"6553F100"))

    def test_another_path_or_value_gives_another_guid(self):
        os.mkdir(self.path("sub"))
        # The path as given: "./a.h" names the same file as "a.h" but is other text.
        inputs = [(b"1700000000", "a.h"), (b"1700000000", "b.h"), (b"1700000000", "./a.h"),
                  (b"1700000000", "sub/a.h"), (b"1700000001", "a.h"), (b"0", "a.h")]
        guids = set()
        for text, name in inputs:
            with self.subTest(value=text, path=name):
                fields = self.assert_written(self.run_with(text, name), name)
                self.assertEqual(fields["guid"], reproducible_guid(int(text), os.fsencode(name)))
                self.assertEqual(int(fields["guid"][2:4], 16) & 0xC0, 0x80, "variant bits as for a random GUID")
                guids.add(fields["guid"])
        self.assertEqual(len(guids), len(inputs))

    def test_an_identical_header_is_left_untouched(self):
        # Same value, same path: the bytes are those already there, so the
        # file is not written at all and what depends on it need not rebuild.
        self.assert_written(self.run_with(b"1700000000", "a.h"), "a.h")
        header = self.read_file("a.h")
        before = os.stat(self.path("a.h"))
        os.utime(self.path("a.h"), ns=(before.st_atime_ns, before.st_mtime_ns - 10**9))  # a second back
        before = os.stat(self.path("a.h"))
        self.assert_written(self.run_with(b"1700000000", "a.h"), "a.h")
        after = os.stat(self.path("a.h"))
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        self.assertEqual(self.read_file("a.h"), header)

        # One byte apart: replaced, by a new file.
        self.write_file("a.h", header.replace(b"Unknown", b"Unknowm"))
        self.assert_written(self.run_with(b"1700000000", "a.h"), "a.h")
        self.assertNotEqual(os.stat(self.path("a.h")).st_ino, before.st_ino)
        self.assertEqual(self.read_file("a.h"), header)

        # Read-only, it is refused whatever it holds.
        os.chmod(self.path("a.h"), 0o444)
        proc = self.run_with(b"1700000000", "a.h")
        self.assertEqual((proc.stdout, proc.returncode), (BANNER + b"Can't open: a.h \r\n", 1))
        self.assertEqual(proc.stderr, b"vestrel: open a.h: the file is read-only\r\n")
        self.assertEqual(self.read_file("a.h"), header)

    def test_unset_stamps_a_new_identity_each_run(self):
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        first = self.assert_written(self.run_vestrel("id.h", env=env), "id.h")
        second = self.assert_written(self.run_vestrel("id.h", env=env), "id.h")
        self.assertNotEqual(first["guid"], second["guid"])
        if os.geteuid() == 0:
            self.assertEqual(first["user"], b"root")


class User(VestrelTest):
    def test_user_name(self):
        import pwd

        os.chmod(self.dir, 0o777)
        cases = [(os.geteuid(), pwd.getpwuid(os.geteuid()).pw_name.encode()), (UNKNOWN_UID, b"Unknown")]
        if os.geteuid() == 0:
            cases.append((NOBODY, pwd.getpwuid(NOBODY).pw_name.encode()))
        for uid, expected in cases:
            with self.subTest(uid=uid):
                if uid != os.geteuid() and os.geteuid() != 0:
                    self.skipTest("switching to another uid needs root")
                proc = self.run_vestrel("id.h", preexec_fn=as_user(uid) if uid != os.geteuid() else None)
                self.assertEqual(self.assert_written(proc, "id.h")["user"], expected)
                os.unlink(self.path("id.h"))

    def run_as_effective_nobody(self, *args):
        """Runs vestrel with root as the real user and nobody as the
        effective one; skips where the sanitizer build cannot run so."""

        def become_nobody_effectively():
            os.setresgid(0, NOBODY, 0)
            os.setresuid(0, NOBODY, 0)

        proc = subprocess.run([VESTREL, *args], cwd=self.dir, preexec_fn=become_nobody_effectively,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=HANG)
        if b"LeakSanitizer has encountered a fatal error" in proc.stderr:
            # Such a process cannot be traced, nor read its own environment for options.
            self.skipTest("the sanitizer build cannot run with real and effective users apart")
        return proc

    @unittest.skipUnless(os.geteuid() == 0, "running with another effective user needs root")
    def test_effective_user_is_named_not_the_real_one(self):
        import pwd

        os.chmod(self.dir, 0o777)
        proc = self.run_as_effective_nobody("id.h")
        self.assertEqual(proc.stderr, b"")
        fields = self.assert_written(proc, "id.h")
        self.assertEqual(fields["user"], pwd.getpwuid(NOBODY).pw_name.encode())
        self.assertEqual(os.stat(self.path("id.h")).st_uid, NOBODY, "the run was the effective user's")

    @unittest.skipUnless(os.geteuid() == 0, "running with another effective user needs root")
    def test_read_only_check_asks_about_the_effective_user(self):
        # Real user root, effective user nobody, on root's 0644 header in a
        # directory everyone may write: nobody may not write it.
        os.chmod(self.dir, 0o777)
        self.write_file("id.h", b"old", 0o644)
        proc = self.run_as_effective_nobody("id.h")
        self.assertEqual(proc.stdout, BANNER + b"Can't open: id.h \r\n")
        self.assertEqual(proc.stderr, b"vestrel: open id.h: the file is read-only\r\n")
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(self.read_file("id.h"), b"old")
        self.assertEqual(os.stat(self.path("id.h")).st_uid, 0)
        self.assert_no_temporary_files()

    def test_environment_does_not_change_the_user_name(self):
        env = dict(os.environ, USER="mallory", LOGNAME="mallory")
        fields = self.assert_written(self.run_vestrel("id.h", env=env), "id.h")
        self.assertNotEqual(fields["user"], b"mallory")


class Consumers(VestrelTest):
    """A C and a C++ program compiled against a freshly stamped header."""

    PROGRAMS = [
        ("C99", "CC", "print_identity.c", ["-std=c99"]),
        ("C89", "CC", "print_identity.c", ["-std=c89"]),
        ("C++11", "CXX", "print_identity.cpp", ["-std=c++11"]),
        ("C++20", "CXX", "print_identity.cpp", ["-std=c++20"]),
    ]

    def compile_and_run(self, include_dir, compiler, source, flags):
        exe = self.path("consumer")
        subprocess.run(
            [compiler, *flags, "-Wall", "-Wextra", "-pedantic", "-Werror", "-I", include_dir,
             os.path.join(CONSUMER_DIR, source), "-o", exe],
            check=True,
            timeout=HANG,
        )
        out = subprocess.run([exe], check=True, stdout=subprocess.PIPE, timeout=HANG).stdout
        return dict(line.split(b"=", 1) for line in out.splitlines())

    def test_programs_print_the_stamped_values(self):
        # The directory name holds "*/", which must not end the header's comment early.
        include_dir = self.path("gen*/x")
        os.makedirs(include_dir)
        relative = "gen*/x/build_identity.h"
        fields = self.assert_written(self.run_vestrel(relative), relative, "gen*\\/x/build_identity.h")
        for label, which, source, flags in self.PROGRAMS:
            with self.subTest(label):
                printed = self.compile_and_run(include_dir, CC if which == "CC" else CXX, source, flags)
                self.assertEqual(printed[b"CODE_GUID"], fields["guid"].replace(b"0x", b"").replace(b",", b""))
                self.assertEqual(printed[b"COMPILE_TIME_DATE_STR"], fields["text"])
                self.assertEqual(printed[b"COMPILE_TIME_DATE_INT"], fields["stamp"])
                self.assertEqual(printed[b"USER_NAME"], fields["user"])


def main():
    global VESTREL, CC, CXX, CONSUMER_DIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--vestrel", required=True)
    parser.add_argument("--cc", default="cc")
    parser.add_argument("--cxx", default="c++")
    parser.add_argument("--consumer-dir", required=True)
    args, rest = parser.parse_known_args()
    VESTREL = os.path.abspath(args.vestrel)
    # The cases expect the default behaviour unless they set the variable themselves.
    os.environ.pop("SOURCE_DATE_EPOCH", None)
    CC, CXX, CONSUMER_DIR = args.cc, args.cxx, os.path.abspath(args.consumer_dir)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
