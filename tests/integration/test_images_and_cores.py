"""vestrel-id on what a stamped program becomes: Intel HEX, S-record and
UF2 images made from it (the GUID and the address the mark lies at; the
raw-GUID fallback on a HEX file with gaps and out-of-order records; a
damaged checksum refused), and cores of it, made by the kernel under the
default coredump_filter and by gcore (the GUID and target from the mark's
note with no ledger; with the mark broken, through the build-id the ledger
records)."""

import json
import os
import re
import resource
import shutil
import struct
import subprocess
import unittest

import support
from support import options

MAGIC = b"\xffVESTREL-MARK/1\n"
TIMEOUT = 60

CRASHING_MAIN = r"""#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "identity.h"

/* Another build's mark, made at run time on the heap (as a program that
   reads other programs holds them): no identity of this one. */
static char* foreign_mark(void) {
  static const char kFormat[] =
      "%cVESTREL-MARK/1\nguid=%s\ntime=T\ntime_int=0x0\nuser=u\ntarget=other\nconfig=\nrevision=\ndirty=\nend\n";
  char* copy = malloc(sizeof kFormat + 32);
  sprintf(copy, kFormat, 0xff, "feedfacefeedface");
  return copy;
}

int main(int argc, char** argv) {
  char* volatile other = foreign_mark();
  print_identity();
  fflush(stdout);
  if (argc > 1 && strcmp(argv[1], "crash") == 0) raise(SIGABRT);
  if (argc > 1 && strcmp(argv[1], "wait") == 0) {
    char c;
    while (read(0, &c, 1) > 0) {
    }
  }
  return other[0] == 0;
}
"""
# Read-only data after the identity's, so that the page holding the mark's
# copy in .rodata is not the one the data segment shares (a page the kernel
# dumps): only what the default filter keeps of the file stays in a core.
PADDING = "const char padding[64 * 1024] = {1};\n"


def run(args, cwd=None, env=None, **kwargs):
    return subprocess.run([str(a) for a in args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT, **kwargs)


def ihex(chunks):
    """Intel HEX text placing each (address, bytes) in the order given."""
    def record(kind, offset, data):
        body = bytes([len(data), offset >> 8, offset & 0xFF, kind]) + data
        return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\n"
    out, upper = "", None
    for address, data in chunks:
        if address >> 16 != upper:
            upper = address >> 16
            out += record(4, 0, upper.to_bytes(2, "big"))
        out += record(0, address & 0xFFFF, data)
    return out + record(1, 0, b"")


def uf2(data, base, family=0xE48BFF56):
    """UF2 blocks of 256 bytes of |data| from |base|, as flashing tools write
    them, with the family id."""
    chunks = [data[i:i + 256] for i in range(0, len(data), 256)]
    out = b""
    for number, chunk in enumerate(chunks):
        header = struct.pack("<8I", 0x0A324655, 0x9E5D5157, 0x2000, base + 256 * number, len(chunk), number,
                             len(chunks), family)
        out += header + chunk.ljust(476, b"\0") + struct.pack("<I", 0x0AB16F30)
    return out


class Build:
    """One stamped program (the make example's identity.c, a main that can
    crash or wait) and the ledger its link wrote."""

    def __init__(self, work):
        self.dir = work
        source = os.path.join(options.source_dir, "examples", "make")
        for name in ("identity.c", "identity.h"):
            shutil.copy(os.path.join(source, name), work)
        with open(os.path.join(work, "main.c"), "w") as f:
            f.write(CRASHING_MAIN)
        with open(os.path.join(work, "pad.c"), "w") as f:
            f.write(PADDING)
        self.ledger = os.path.join(work, "ledger")
        env = dict(os.environ, VESTREL_LEDGER=self.ledger)
        self.checked(run([options.cc, "-O2", "-c", "main.c", "pad.c"], cwd=work))
        self.checked(run([options.vestrel_link, "link", f"--vestrel={options.vestrel}", "--header=build_identity.h",
                          "--target=stamp", "--", options.cc, "-O2", "-c", "-o", "identity.o", "identity.c", "--",
                          options.cc, "-o", "stamp", "main.o", "identity.o", "pad.o"], cwd=work, env=env))
        self.program = os.path.join(work, "stamp")
        printed = self.checked(run([self.program], cwd=work)).stdout.decode()
        [self.record] = support.ledger(self.ledger)
        self.guid = self.record["guid"]
        assert re.search(r"^CODE_GUID " + self.guid.upper() + "$", printed, re.M), printed
        self.build_id = self.record["build_id"]
        self.mark_line = (f"guid {self.guid} target stamp config - revision - built "
                          f"{support.iso_time(self.record['time_int'])} by {support.summary(self.record['user'])}")
        sections = self.checked(run(["readelf", "-SW", self.program])).stdout.decode()
        # The mark's note, in the first page: what a core keeps of it.
        assert ".note.vestrel" in sections, sections
        # The address of the first mark in the program's loaded bytes.
        loaded = []
        for m in re.finditer(r"\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+\S+\s+(\S*)",
                             sections):
            name, kind, address, offset, size, flags = m.groups()
            if "A" in flags and kind != "NOBITS" and int(size, 16):
                loaded.append((int(address, 16), int(offset, 16), int(size, 16)))
        with open(self.program, "rb") as f:
            elf = f.read()
        self.mark_address = min(address + elf.find(MAGIC, offset, offset + size) - offset
                                for address, offset, size in loaded if elf.find(MAGIC, offset, offset + size) >= 0)

        # A copy with every mark's magic broken (its build-id unchanged): a
        # core of it holds no mark.
        self.unmarked = os.path.join(work, "stamp-unmarked")
        with open(self.unmarked, "wb") as f:
            f.write(elf.replace(MAGIC, b"\xfe" + MAGIC[1:]))
        os.chmod(self.unmarked, 0o755)

    @staticmethod
    def checked(proc):
        assert proc.returncode == 0, (proc.args, proc.stdout, proc.stderr)
        return proc


class ImagesAndCoresTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = support.scratch_dir(cls.addClassCleanup)
        cls.build = Build(cls.work)

    def path(self, name):
        return os.path.join(self.work, name)

    def vid(self, *args):
        env = dict(os.environ, XDG_CACHE_HOME=self.path("cache"))
        env.pop("VESTREL_LEDGER", None)
        proc = run([options.vestrel_id, *args], cwd=self.work, env=env)
        return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")

    def identity(self, *args):
        """The one identity --json reports, and the file's modules."""
        status, out, err = self.vid("--json", *args)
        self.assertEqual((status, err), (0, ""), out)
        report = json.loads(out)
        self.assertEqual(len(report["identities"]), 1, out)
        return report["identities"][0], report

    def objcopy(self, kind, name):
        Build.checked(run(["objcopy", "-O", kind, self.build.program, self.path(name)]))
        return name

    def test_images_name_the_guid_and_the_address(self):
        b = self.build
        with open(self.path(self.objcopy("binary", "stamp.bin")), "rb") as f:
            flat = f.read()
        lowest = b.mark_address - flat.find(MAGIC)
        with open(self.path("stamp.uf2"), "wb") as f:
            f.write(uf2(flat, 0x10000000))
        cases = [
            (self.objcopy("ihex", "stamp.hex"), "Intel HEX", b.mark_address),
            (self.objcopy("srec", "stamp.srec"), "S-record", b.mark_address),
            ("stamp.uf2", "UF2", 0x10000000 + flat.find(MAGIC)),
        ]
        for name, kind, address in cases:
            with self.subTest(kind):
                where = f"at 0x{address:08x} ({kind})"
                status, out, err = self.vid(name)
                self.assertEqual((status, out, err), (0, f"{name}: {b.mark_line.replace(' target', ' ' + where + ' target', 1)}\n", ""))
                identity, _ = self.identity("--ledger", b.ledger, name)
                self.assertEqual((identity["guid"], identity["found_by"], identity["address"], identity["image"],
                                  identity["offset"], identity["records"][0]["target"]),
                                 (b.guid, "mark", address, kind, address - (lowest if kind != "UF2" else 0x10000000),
                                  "stamp"))

    def test_hex_with_gaps_and_records_out_of_order_without_a_mark(self):
        # The mark's magic broken: only the GUID's raw bytes (the header's
        # CODE_GUID in .rodata) identify the program, with the ledger.
        b = self.build
        with open(self.path(self.objcopy("binary", "stamp.bin")), "rb") as f:
            flat = bytearray(f.read())
        at = flat.find(MAGIC)
        while at >= 0:  # every copy of the mark
            flat[at] = 0xFE
            at = flat.find(MAGIC, at + 1)
        raw = flat.find(bytes.fromhex(b.guid))
        self.assertGreaterEqual(raw, 0)
        base = 0x08000000
        chunks = [(base + i, bytes(flat[i:i + 16])) for i in range(0, len(flat), 16)
                  if any(flat[i:i + 16])]  # zero runs left out: gaps
        self.assertLess(len(chunks), len(flat) // 16)
        text = ihex(reversed(chunks))
        with open(self.path("gaps.hex"), "w") as f:
            f.write(text)
        self.assertEqual(self.vid("gaps.hex"), (1, "gaps.hex: no mark\n", ""))
        status, out, err = self.vid("--ledger", b.ledger, "gaps.hex")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines()[0],
                         f"gaps.hex: guid {b.guid} (no mark: the GUID's bytes at 0x{base + raw:08x} (Intel HEX))")
        self.assertIn("  target: stamp\n", out)

    def test_damaged_checksum_is_refused(self):
        with open(self.path(self.objcopy("ihex", "stamp.hex"))) as f:
            lines = f.read().splitlines(keepends=True)
        digit = lines[2][9]
        lines[2] = lines[2][:9] + ("0" if digit != "0" else "1") + lines[2][10:]
        with open(self.path("damaged.hex"), "w") as f:
            f.write("".join(lines))
        for args in (["damaged.hex"], ["--ledger", self.build.ledger, "damaged.hex"]):
            with self.subTest(args):
                self.assertEqual(self.vid(*args), (2, "", "vestrel-id: damaged.hex: line 3: checksum does not match "
                                                   "(Intel HEX)\n"))

    def check_core(self, core, program):
        """|core| of |program| (the build's, or its copy with the mark
        broken) names the build: with the ledger, and without one."""
        b = self.build
        marked = program == b.program
        status, out, err = self.vid("--ledger", b.ledger, "--json", core)
        self.assertEqual((status, err), (0, ""), out)
        report = json.loads(out)
        self.assertIn({"path": program, "build_id": b.build_id}, report["modules"])
        # The heap's copy of another build's mark is no identity of the core.
        self.assertEqual([i["guid"] for i in report["identities"]], [b.guid])
        [identity] = report["identities"]
        self.assertEqual([r["target"] for r in identity["records"]], ["stamp"])
        if marked:
            self.assertEqual(identity["found_by"], "mark")
        else:
            # No mark in the core: the module's build-id finds the record.
            self.assertEqual((identity["found_by"], identity["build_id"], identity["module"]),
                             ("build-id", b.build_id, program))
        # Without a ledger: the mark's note, in the first page the filter
        # keeps; with no mark, the build-ids to look up.
        status, out, err = self.vid(core)
        if marked:
            self.assertEqual((status, out, err), (0, f"{core}: {b.mark_line}\n", ""))
        else:
            self.assertEqual((status, out.splitlines()[0], err), (1, f"{core}: no mark", ""))
            self.assertIn(f"  build-id {b.build_id} {program}\n", out)

    def test_kernel_core_under_the_default_filter(self):
        pattern = "/proc/sys/kernel/core_pattern"
        if os.geteuid() != 0:
            self.skipTest("not root: cannot point /proc/sys/kernel/core_pattern at this test's directory")
        try:
            with open(pattern) as f:
                saved = f.read()
            with open(pattern, "w") as f:
                f.write(self.path("core.%p"))
        except OSError as e:
            self.skipTest(f"cannot set {pattern}: {e}")

        def restore():
            with open(pattern, "w") as f:
                f.write(saved)
        self.addCleanup(restore)

        def limits():
            resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            with open("/proc/self/coredump_filter", "w") as f:
                f.write("0x33")

        cores = {}
        for program in (self.build.program, self.build.unmarked):
            before = set(os.listdir(self.work))
            proc = run([program, "crash"], cwd=self.work, preexec_fn=limits)
            self.assertEqual(proc.returncode, -6)
            [cores[program]] = [n for n in set(os.listdir(self.work)) - before if n.startswith("core.")]
        restore()
        for program, core in cores.items():
            with self.subTest(os.path.basename(program)):
                self.check_core(core, program)

    def test_gcore_of_a_running_program(self):
        gcore = shutil.which("gcore")
        if not gcore:
            self.skipTest("gcore (gdb) not found")
        for program in (self.build.program, self.build.unmarked):
            with subprocess.Popen([program, "wait"], cwd=self.work, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE) as proc:
                try:
                    proc.stdout.readline()  # it runs
                    made = run([gcore, "-o", self.path("gcore"), str(proc.pid)], cwd=self.work)
                finally:
                    proc.stdin.close()
                    proc.wait(timeout=TIMEOUT)
            core = f"gcore.{proc.pid}"
            if made.returncode != 0 or not os.path.exists(self.path(core)):
                self.skipTest(f"gcore could not dump the process: {made.stderr.decode(errors='replace').strip()}")
            with self.subTest(os.path.basename(program)):
                self.check_core(core, program)


class BuildIdLookupTest(unittest.TestCase):
    """A build-id on the command line, looked up in directory and git
    ledgers; a 16-digit one is a GUID first."""

    ID = "5eb1d001cafe0042112233445566778899aabbcc"
    SHORT = "00112233aabbccdd"  # a 16-digit build-id, and no GUID's

    def setUp(self):
        self.work = support.scratch_dir(self.addCleanup)
        self.env = dict(os.environ, XDG_CACHE_HOME=os.path.join(self.work, "cache"))
        self.env.pop("VESTREL_LEDGER", None)
        self.lines = {
            "1111111111111111": '{"v":1,"guid":"1111111111111111","target":"app","build_id":"%s"}\n' % self.ID,
            "2222222222222222": '{"v":1,"guid":"2222222222222222","target":"twin","build_id":"%s"}\n' % self.ID,
            "3333333333333333": '{"v":1,"guid":"3333333333333333","target":"short","build_id":"%s"}\n' % self.SHORT,
            self.SHORT: '{"v":1,"guid":"%s","target":"guid-first","build_id":"%s"}\n' % (self.SHORT, "ab" * 20),
        }
        self.ledger = os.path.join(self.work, "ledger")
        os.makedirs(os.path.join(self.ledger, "records"))
        with open(os.path.join(self.ledger, "ledger.jsonl"), "w") as f:
            f.write(self.lines["1111111111111111"] + self.lines[self.SHORT])
        for guid in ("2222222222222222", "3333333333333333"):
            with open(os.path.join(self.ledger, "records", guid + ".json"), "w") as f:
                f.write(self.lines[guid])

    def vid(self, *args):
        proc = run([options.vestrel_id, *args], cwd=self.work, env=self.env)
        return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")

    def source(self, ledger, guid):
        """Where the lookup says it read |guid|'s record in |ledger|."""
        if ledger.startswith("git:"):
            return f"{ledger} refs/vestrel-ledger/ci"
        record_file = os.path.join(ledger, "records", guid + ".json")
        return record_file if os.path.exists(record_file) else f"{ledger}/ledger.jsonl"

    def shown(self, guid, build_id, ledger):
        record = json.loads(self.lines[guid])
        return (f"guid {guid} (build-id {build_id})\n" + "".join(f"  {k}: {v}\n" for k, v in record.items()) +
                f"  from {self.source(ledger, guid)}\n")

    def git_ledger(self):
        repo = os.path.join(self.work, "repo.git")
        env = dict(self.env, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1")

        def git(*args, stdin=None):
            return subprocess.run(["git", "-C", repo, *args], env=env, input=stdin, stdout=subprocess.PIPE,
                                  check=True, timeout=TIMEOUT).stdout.decode().strip()
        subprocess.run(["git", "init", "-q", "--bare", repo], env=env, check=True, timeout=TIMEOUT)
        blob = git("hash-object", "-w", "--stdin", stdin="".join(self.lines.values()).encode())
        tree = git("mktree", stdin=f"100644 blob {blob}\tledger.jsonl\n".encode())
        commit = git("-c", "user.name=t", "-c", "user.email=t@t", "commit-tree", tree, "-m", "records")
        git("update-ref", "refs/vestrel-ledger/ci", commit)
        return "git:" + repo

    def test_build_ids_lead_to_their_records(self):
        for ledger in (self.ledger, self.git_ledger()):
            both = self.shown("1111111111111111", self.ID, ledger) + self.shown("2222222222222222", self.ID, ledger)
            cases = [
                ([self.ID], (0, both, "")),
                ([self.ID.upper()], (0, both, "")),
                ([self.SHORT], (0, "guid %s\n" % self.SHORT + "".join(
                    f"  {k}: {v}\n" for k, v in json.loads(self.lines[self.SHORT]).items()) +
                    f"  from {self.source(ledger, self.SHORT)}\n", "")),
                (["ab" * 20], (0, self.shown(self.SHORT, "ab" * 20, ledger), "")),
                (["0123456789abcdef01"], (1, "build-id 0123456789abcdef01: no record in the ledgers\n", "")),
            ]
            for args, expected in cases:
                with self.subTest(ledger=ledger[:4], args=args):
                    self.assertEqual(self.vid("--ledger", ledger, *args), expected)
        # The 16-digit build-id whose GUID no ledger has: the build-id.
        with open(os.path.join(self.ledger, "ledger.jsonl"), "w") as f:
            f.write(self.lines["1111111111111111"])
        self.assertEqual(self.vid("--ledger", self.ledger, self.SHORT), (0, self.shown("3333333333333333", self.SHORT, self.ledger), ""))
        status, out, _ = self.vid("--ledger", self.ledger, "--json", self.ID)
        report = json.loads(out)
        self.assertEqual((status, report["build_id"], report["status"], [g["guid"] for g in report["guids"]]),
                         (0, self.ID, "found", ["1111111111111111", "2222222222222222"]))

    def test_a_build_id_needs_a_ledger_and_a_file_of_that_name_is_read(self):
        self.assertEqual(self.vid(self.ID), (2, "", f"vestrel-id: {self.ID}: a build-id is looked up in a ledger: "
                                                   "give --ledger\n"))
        with open(os.path.join(self.work, self.ID), "wb") as f:
            f.write(b"plain")
        self.assertEqual(self.vid("--ledger", self.ledger, self.ID),
                         (1, f"{self.ID}: no mark and no GUID the ledgers know\n", ""))


def add_arguments(parser):
    support.add_build_arguments(parser)
    parser.add_argument("--vestrel", required=True)
    parser.add_argument("--vestrel-link", required=True)
    parser.add_argument("--vestrel-id", required=True)


if __name__ == "__main__":
    support.main(add_arguments)
