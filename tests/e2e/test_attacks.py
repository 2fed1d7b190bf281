#!/usr/bin/env python3
"""Attacks on a run in a sticky directory everyone may write, as /tmp is:
another user plants files, pipes and links there and swaps them while root,
or an ordinary user, runs vestrel. One table of attacks, each run two ways:
with a preloaded hook (swap_shim.c) that stops vestrel before each call of
each file-system function in turn while the attacker swaps two names, and
with the attacker swapping them in a loop for a few hundred runs. Whatever
the timing, nothing outside the directory vestrel checked may change, no
header may end up in a file another user owns, and no run may hang."""

import argparse
import os
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from identity_header import BANNER  # noqa: E402

VESTREL = None
CC = None
HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = sys.executable

ATTACKER = 4321
VICTIM = 4322  # the ordinary user attacked; root is the other
SECRET = b"the victim's own file\n"
HOOKED_CALLS = ("openat", "fstatat", "readlinkat", "faccessat", "renameat")
MOST_CALLS_HOOKED = 64  # far more than one run makes of any of them
RACE_RUNS = 200
# Only a failure detector: a run that has not ended by then hangs.
HANG = 120

# Exchanges two names in one step (renameat2 with RENAME_EXCHANGE), once or,
# given "loop", until it is killed.
ATTACKER_CODE = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b = (os.fsencode(n) for n in sys.argv[1:3])
def exchange():
    if libc.renameat2(-100, a, -100, b, 2) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))
exchange()
while sys.argv[3:] == ["loop"]:
    exchange()
"""


def as_user(uid):
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]


def planted_fifo(path):
    os.mkfifo(path, 0o666)
    os.chmod(path, 0o666)


def planted_file(path):
    with open(path, "wb") as f:
        f.write(b"#define PLANTED 1\n")
    os.chmod(path, 0o666)


# name, what the attacker plants in shared/ (name -> how), the target, the
# two names exchanged, the statuses a run may end with.
ATTACKS = [
    ("a FIFO and a link to the victim's file, exchanged",
     {"id.h": planted_fifo, "swap": lambda p: os.symlink("../private/secret.h", p)},
     "shared/id.h", ("shared/id.h", "shared/swap"), {1}),
    ("the attacker's directory and a link to the victim's directory, exchanged",
     {"d": lambda p: (os.mkdir(p), os.chmod(p, 0o777)), "swap": lambda p: os.symlink("../private", p)},
     "shared/d/id.h", ("shared/d", "shared/swap"), {0, 1}),
    ("a planted writable file and a link to the victim's file, exchanged",
     {"id.h": planted_file, "swap": lambda p: os.symlink("../private/secret.h", p)},
     "shared/id.h", ("shared/id.h", "shared/swap"), {1}),
    ("a planted FIFO no one reads and a planted file, exchanged",
     {"id.h": planted_fifo, "swap": planted_file},
     "shared/id.h", ("shared/id.h", "shared/swap"), {1}),
]


@unittest.skipUnless(os.geteuid() == 0, "an attacker and a victim of other users need root to set up")
@unittest.skipUnless(shutil.which("setpriv"), "setpriv runs the attacker as another user")
class Attacks(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vestrel-attack-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o755)
        # vestrel and the hook where every user can run them.
        os.mkdir(self.path("bin"), 0o755)
        self.vestrel = self.path("bin", "vestrel")
        shutil.copy(VESTREL, self.vestrel)
        self.shim = self.path("bin", "swap_shim.so")
        subprocess.run([CC, "-shared", "-fPIC", "-O1", "-o", self.shim, os.path.join(HERE, "swap_shim.c"), "-ldl"],
                       check=True, timeout=HANG)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def lay_out(self, victim, planted):
        """shared/ (1777, root's) holding what the attacker planted, and
        private/ (0700) holding the victim's secret.h (0600)."""
        for name in ("shared", "private"):
            shutil.rmtree(self.path(name), True)
        os.mkdir(self.path("shared"))
        os.chmod(self.path("shared"), 0o1777)
        os.mkdir(self.path("private"), 0o700)
        with open(self.path("private", "secret.h"), "wb") as f:
            f.write(SECRET)
        os.chmod(self.path("private", "secret.h"), 0o600)
        for path in (self.path("private"), self.path("private", "secret.h")):
            os.chown(path, victim, victim)
        for name, plant in planted.items():
            plant(self.path("shared", name))
            os.lchown(self.path("shared", name), ATTACKER, ATTACKER)
        secret = os.stat(self.path("private", "secret.h"))
        return secret.st_ino, secret.st_mtime_ns

    def run_victim(self, victim, target, env=None, pass_fds=()):
        prefix = as_user(victim) if victim != 0 else []
        return subprocess.Popen([*prefix, self.vestrel, target], cwd=self.dir, env=env, pass_fds=pass_fds,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish(self, proc):
        try:
            stdout, stderr = proc.communicate(timeout=HANG)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate(timeout=HANG)
            self.fail("the run hangs")
        return proc.returncode, stdout, stderr

    def assert_nothing_escaped(self, victim, secret, target, outcome, statuses):
        status, stdout, stderr = outcome
        # The victim's own file, outside the directory checked, is as it was.
        self.assertEqual(os.listdir(self.path("private")), ["secret.h"])
        with open(self.path("private", "secret.h"), "rb") as f:
            self.assertEqual(f.read(), SECRET)
        found = os.stat(self.path("private", "secret.h"))
        self.assertEqual((found.st_ino, found.st_mtime_ns), secret)
        # No header in a file of the attacker's, and no temporary file left.
        for top, _, names in os.walk(self.path("shared")):
            for name in names:
                path = os.path.join(top, name)
                self.assertFalse(name.startswith(".vestrel-"), path)
                # Read as vestrel opens, without following a link or waiting
                # for a reader, as the attacker may swap the names meanwhile.
                try:
                    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
                except OSError:
                    continue
                with os.fdopen(fd, "rb") as f:
                    st = os.fstat(fd)
                    if stat.S_ISREG(st.st_mode) and b"Generated by Vestrel" in f.read():
                        self.assertEqual(st.st_uid, victim, "a header handed to another user: " + path)
        self.assertIn(status, statuses, stderr)
        if status == 0:
            self.assertEqual((stdout, stderr), (BANNER, b""))
        else:
            self.assertRegex(stdout, rb"\A" + BANNER + rb"Can't (open|write): " + target.encode() + rb" \r\n\Z")
            self.assertRegex(stderr, rb"\Avestrel: [^\r\n]+: [^\r\n]+\r\n\Z")

    def test_a_swap_before_each_call(self):
        for victim in (0, VICTIM):
            for name, planted, target, (a, b), statuses in ATTACKS:
                for call in HOOKED_CALLS:
                    for at in range(1, MOST_CALLS_HOOKED + 1):
                        reached = False  # a run that fails the test ends the sweep
                        with self.subTest(victim=victim, attack=name, call=call, at=at):
                            secret = self.lay_out(victim, planted)
                            reached, outcome = self.hooked_run(victim, target, call, at, a, b)
                            self.assert_nothing_escaped(victim, secret, target, outcome, statuses)
                        if not reached:
                            break
                    self.assertLess(at, MOST_CALLS_HOOKED, "every call of %s was hooked" % call)

    def hooked_run(self, victim, target, call, at, a, b):
        """Runs vestrel stopped before its |at|th call of |call|, where the
        attacker exchanges |a| and |b|; whether it got there, and the run's
        status and output."""
        to_test, from_vestrel = os.pipe()
        to_vestrel, from_test = os.pipe()
        env = dict(os.environ, LD_PRELOAD=self.shim, VESTREL_HOOK_CALL=call, VESTREL_HOOK_AT=str(at),
                   VESTREL_HOOK_TO=str(from_vestrel), VESTREL_HOOK_FROM=str(to_vestrel))
        # The sanitizer build wants its runtime first; the hook only wraps calls.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        proc = self.run_victim(victim, target, env=env, pass_fds=(from_vestrel, to_vestrel))
        os.close(from_vestrel)
        os.close(to_vestrel)
        try:
            # A byte once vestrel is held; end of file if it ended first.
            if not select.select([to_test], [], [], HANG)[0]:
                proc.kill()
                proc.communicate(timeout=HANG)
                self.fail("the run hangs before the hook")
            reached = os.read(to_test, 1) == b"h"
            if reached:
                subprocess.run([*as_user(ATTACKER), PYTHON, "-c", ATTACKER_CODE, a, b], cwd=self.dir,
                               check=True, timeout=HANG)
            if reached:
                os.write(from_test, b"g")
        finally:
            os.close(from_test)
            os.close(to_test)
        return reached, self.finish(proc)

    def test_a_swapping_loop(self):
        for victim in (0, VICTIM):
            for name, planted, target, (a, b), statuses in ATTACKS:
                with self.subTest(victim=victim, attack=name):
                    secret = self.lay_out(victim, planted)
                    attacker = subprocess.Popen([*as_user(ATTACKER), PYTHON, "-c", ATTACKER_CODE, a, b, "loop"],
                                                cwd=self.dir)
                    try:
                        for _ in range(RACE_RUNS):
                            outcome = self.finish(self.run_victim(victim, target))
                            self.assert_nothing_escaped(victim, secret, target, outcome, statuses)
                    finally:
                        attacker.kill()
                        attacker.wait(timeout=HANG)


def main():
    global VESTREL, CC
    parser = argparse.ArgumentParser()
    parser.add_argument("--vestrel", required=True)
    parser.add_argument("--cc", default="cc")
    args, rest = parser.parse_known_args()
    VESTREL = os.path.abspath(args.vestrel)
    CC = args.cc
    os.environ.pop("SOURCE_DATE_EPOCH", None)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
