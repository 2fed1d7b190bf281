"""Files nobody vouches for, and a ledger that fills up.

vestrel-id given a FIFO (as the file, as ledger.jsonl, as a record file),
/dev/zero, a file cut short while it is read, a big sparse file: each row
ends within its time limit with an exact status and message. vestrel-link
with a leftover temporary of a killed link beside the mark's header, and
with the ledger on a full file system: the link fails naming the ledger,
the ledger keeps only whole lines, the program is removed and the next make
links and records it again."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import support
from support import options

GUID = "8a3f00c15e7209d4"
MARK = (f"\xffVESTREL-MARK/1\nguid={GUID}\ntime=Thu Dec 17 03:24:52 2026\ntime_int=0x6942a0b4\n"
        "user=alice\ntarget=app\nconfig=Release\nrevision=\ndirty=\nend\n\0").encode("latin-1")
MARK_LINE = "guid 8a3f00c15e7209d4 target app config Release revision - built 2025-12-17T12:23:16Z by alice\n"
TIMEOUT = 60  # a hang fails the row instead of holding up the run


def run(args, env=None, cwd=None):
    proc = subprocess.run([str(a) for a in args], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


class HostileFilesTest(unittest.TestCase):
    def setUp(self):
        self.work = support.scratch_dir(self.addCleanup)
        self.env = dict(os.environ)
        self.env.pop("VESTREL_LEDGER", None)
        self.env["XDG_CACHE_HOME"] = os.path.join(self.work, "cache")

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def ledger(self, hostile_at, kind):
        """A ledger directory whose |hostile_at| (a name in it) is a FIFO,
        or ("huge") a sparse file of 1 GiB."""
        directory = self.path("ledger")
        os.makedirs(os.path.join(directory, "records"), exist_ok=True)
        if hostile_at != "ledger.jsonl":
            self.write("ledger/ledger.jsonl", b"")
        if kind == "fifo":
            os.mkfifo(os.path.join(directory, hostile_at))
        else:
            with open(os.path.join(directory, hostile_at), "wb") as f:
                f.truncate(1 << 30)
        return directory

    def test_vestrel_id_refuses_or_reads_every_hostile_file_in_bounded_time(self):
        program = self.write("app", b"\x7fELF" + MARK + b"\0" * 4096)
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        record_file = f"records/{GUID}.json"
        sparse = self.path("sparse")
        with open(sparse, "wb") as f:
            f.truncate(64 << 20)  # holes: read at the speed of memory, in time linear in its size
        unread = f"{program}: {MARK_LINE}  no record in the ledgers that could be read\n"
        rows = [
            # name, argument, hostile ledger entry (None: no ledger), status, standard output, standard error
            ("a FIFO as the file", fifo, None, 2, "", f"vestrel-id: {fifo}: not a regular file\n"),
            ("/dev/zero", "/dev/zero", None, 2, "", "vestrel-id: /dev/zero: not a regular file\n"),
            # A ledger file refused is named, and the lookup says it found
            # no record in what it could read: status 2, not "not ours".
            ("a FIFO as ledger.jsonl", program, ("ledger.jsonl", "fifo"), 2, unread,
             f"vestrel-id: {self.path('ledger', 'ledger.jsonl')}: not a regular file\n"),
            ("a FIFO as the record file", program, (record_file, "fifo"), 2, unread,
             f"vestrel-id: {self.path('ledger', record_file)}: not a regular file\n"),
            ("a record file of 1 GiB", program, (record_file, "huge"), 2, unread,
             f"vestrel-id: {self.path('ledger', record_file)}: larger than 65536 bytes\n"),
            ("a big sparse file", sparse, None, 1, f"{sparse}: no mark\n", ""),
        ]
        for name, argument, hostile, status, out, err in rows:
            with self.subTest(name):
                env = dict(self.env)
                if hostile:
                    shutil.rmtree(self.path("ledger"), ignore_errors=True)
                    env["VESTREL_LEDGER"] = self.ledger(*hostile)
                self.assertEqual(run([options.vestrel_id, argument], env=env), (status, out, err))

    def test_a_file_cut_short_while_read_gives_no_fault(self):
        # LD_PRELOAD splits at spaces: the shim goes where there are none.
        shim_dir = tempfile.TemporaryDirectory(prefix="vestrel-shim-")
        self.addCleanup(shim_dir.cleanup)
        shim = os.path.join(shim_dir.name, "truncate_on_fstat.so")
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "shims", "truncate_on_fstat.c")
        subprocess.run([options.cc, "-shared", "-fPIC", "-O1", "-o", shim, source, "-ldl"], check=True,
                       timeout=TIMEOUT)
        # The mark in the half that stays; a mapping of the whole would fault
        # in the half that went.
        program = self.write("app", b"\x7fELF" + MARK + b"\0" * (8 << 20))
        env = dict(self.env, LD_PRELOAD=shim, TRUNCATE_ON_FSTAT=program)
        status, out, err = run([options.vestrel_id, program], env=env)
        self.assertIn(f"shim: cut {program} to ", err)  # the shim did act
        self.assertEqual((status, out), (0, f"{program}: {MARK_LINE}"), err)
        self.assertLess(os.path.getsize(program), 8 << 20)


class LedgerOnAFullDiskTest(unittest.TestCase):
    """vestrel-link in the make example."""

    def setUp(self):
        self.work = support.scratch_dir(self.addCleanup)
        self.build = os.path.join(self.work, "make")
        shutil.copytree(os.path.join(options.source_dir, "examples", "make"), self.build)
        self.env = dict(os.environ)
        self.env.pop("VESTREL_LEDGER", None)

    def make(self, env=None):
        return run(["make", f"VESTREL={options.vestrel}", f"VESTREL_LINK={options.vestrel_link}",
                    f"CC={options.cc}"], env=env or self.env, cwd=self.build)

    def test_a_leftover_temporary_of_a_killed_link_is_not_in_the_way(self):
        # A killed link left "<mark header>.tmp-<its pid>". In a PID
        # namespace of its own, make's children get the same small numbers
        # every time: every such name up to 300 is taken before the link.
        probe = subprocess.run(["unshare", "--pid", "--fork", "true"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=TIMEOUT)
        if probe.returncode != 0:
            self.skipTest("unshare --pid refused (needs root): "
                          + probe.stdout.decode("utf-8", "replace").strip())
        work = os.path.join(self.build, ".vestrel-stamp")
        os.makedirs(work)
        for pid in range(1, 301):
            with open(os.path.join(work, f"vestrel_mark.h.tmp-{pid}"), "w") as f:
                f.write("left by a killed link\n")
        status, out, err = run(["unshare", "--pid", "--fork", "make", f"VESTREL={options.vestrel}",
                                f"VESTREL_LINK={options.vestrel_link}", f"CC={options.cc}"],
                               env=self.env, cwd=self.build)
        self.assertEqual(status, 0, out + err)
        self.assertTrue(os.path.exists(os.path.join(self.build, "stamp")))
        self.assertEqual(len(support.ledger(os.path.join(self.build, "vestrel-ledger"))), 1)

    def test_the_ledger_on_a_full_file_system(self):
        mount = os.path.join(self.work, "full")
        os.makedirs(mount)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mount],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        if done.returncode != 0:
            self.skipTest("mount refused: " + done.stdout.decode("utf-8", "replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", mount], timeout=TIMEOUT)
        ledger = os.path.join(mount, "ledger.jsonl")
        # One page of whole lines, less 100 bytes: the next record starts in
        # it and needs the page after, which the filler takes.
        first = json.dumps({"v": 1, "guid": "00000000000000aa", "output": "/old"}, separators=(",", ":"))
        first = first[:-2] + "x" * (4096 - 100 - len(first) - 1) + '"}\n'
        with open(ledger, "w") as f:
            f.write(first)
        filler = os.path.join(mount, "filler")
        try:
            with open(filler, "wb") as f:
                while True:
                    f.write(b"\0" * 4096)
                    f.flush()
        except OSError:
            pass
        env = dict(self.env, VESTREL_LEDGER=mount)
        program = os.path.join(self.build, "stamp")

        status, out, err = self.make(env)
        self.assertNotEqual(status, 0, out + err)
        self.assertIn(f"vestrel-link: cannot add the record of stamp to {ledger}: ", err)
        self.assertIn("vestrel-link: removed stamp\n", err)
        self.assertFalse(os.path.exists(program))
        with open(ledger) as f:
            self.assertEqual(f.read(), first)  # as it was: no torn line

        os.remove(filler)
        status, out, err = self.make(env)
        self.assertEqual(status, 0, out + err)
        self.assertTrue(os.path.exists(program))
        with open(ledger) as f:
            text = f.read()
        self.assertTrue(text.startswith(first))
        record = json.loads(text[len(first):])  # one whole line after the old one
        self.assertEqual(record["output"], program)
        self.assertTrue(text.endswith("\n"))


def add_arguments(parser):
    support.add_build_arguments(parser)
    parser.add_argument("--vestrel", required=True)
    parser.add_argument("--vestrel-link", required=True)
    parser.add_argument("--vestrel-id", required=True)


if __name__ == "__main__":
    support.main(add_arguments)
