"""vestrel-id: marks read from files of every kind (a made-up ELF image, a
static archive and a stripped program built with the C compiler, a file
with two identities, damaged marks), records from ledger directories, from
the refs two builders pushed to a bare git repository, and from an HTTP
server, running and then dead; conflicts, --json and the exit statuses.
Standard output is compared byte for byte."""

import http.server
import os
import re
import shutil
import socket
import subprocess
import threading
import time
import unittest

import support
from support import options

FOUND, NOTHING, ERROR, NO_RECORD, CONFLICT = 0, 1, 2, 3, 4

GUID_A = "8a3f00c15e7209d4"
GUID_B = "17b2e4c0ffee0042"
GUID_C = "c0c0c0c0c0c0c0c0"
REVISION = "3f1c2a9d0e8b7c6a5f4e3d2c1b0a998877665544"
TIME = "Thu Dec 17 03:24:52 2026"
TIME_ISO = "2025-12-17T12:23:16Z"  # time_int 0x6942a0b4, as the summary shows it
RECORD_KEYS = ["v", "guid", "time", "time_int", "user", "host", "header", "target", "config", "build_system",
               "generator", "revision", "dirty", "untracked", "compiler", "compiler_version", "flags_sha256",
               "output", "size", "sha256"]


def mark(guid, target="app", config="Release", revision=REVISION, dirty="0", user="alice"):
    """The mark's bytes as the integrations put them into a program."""
    return (f"\xffVESTREL-MARK/1\nguid={guid}\ntime={TIME}\ntime_int=0x6942a0b4\nuser={user}\n"
            f"target={target}\nconfig={config}\nrevision={revision}\ndirty={dirty}\nend\n\0").encode("latin-1")


def record(guid, **fields):
    """One ledger line for |guid|, keys in the ledger's order, no spaces."""
    values = {"v": 1, "guid": guid, "time": TIME, "time_int": "0x6942a0b4", "user": "alice", "host": "ci-7",
              "header": "/b/app/identity/build_id.h", "target": "app", "config": "Release",
              "build_system": "cmake", "generator": "Ninja", "revision": REVISION, "dirty": "0", "untracked": 2,
              "compiler": "/usr/bin/cc", "compiler_version": "cc (Debian 12.2.0-14) 12.2.0",
              "flags_sha256": "ab" * 32, "output": "/b/app/app", "size": 16384, "sha256": "cd" * 32}
    values.update(fields)
    parts = []
    for key in RECORD_KEYS + [k for k in fields if k not in RECORD_KEYS]:
        value = values[key]
        if isinstance(value, int):
            parts.append(f'"{key}":{value}')
        else:
            escaped = value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
            parts.append(f'"{key}":"{escaped}"')
    return "{" + ",".join(parts) + "}\n"


def record_text(guid, indent="  ", *, source, **fields):
    """How the plain output shows record(guid, **fields) read from
    |source| (one place, or a list)."""
    line = record(guid, **fields)
    import json
    out = ""
    for key, value in json.loads(line).items():
        shown = str(value).replace("\\", "\\\\").replace("\n", "\\n") if value != "" else "-"
        out += f"{indent}{key}: {shown}\n"
    for place in [source] if isinstance(source, str) else source:
        out += f"{indent}from {place}\n"
    return out


def mark_line(path, guid, target="app", config="Release", revision=REVISION, dirty=""):
    return (f"{path}: guid {guid} target {target} config {config} revision {revision}{dirty} "
            f"built {TIME_ISO} by alice\n")


def marked_source(guid, target, keep="used, retain"):
    """C source keeping the mark as the integrations do: a string literal
    in the mark's format that neither the compiler nor the linker drops."""
    text = mark(guid, target=target).decode("latin-1")[:-1]  # the literal brings the NUL
    literal = "".join("\\n\"\n  \"" if c == "\n" else "\\xff\" \"" if c == "\xff" else c for c in text)
    storage = "" if keep == "used" else "static "
    return (f'__attribute__(({keep})) {storage}const char vestrel_mark_{target}[] =\n  "{literal}";\n'
            f"int {target}_value(void) {{ return 7; }}\n")


class VestrelIdTest(unittest.TestCase):
    def setUp(self):
        self.work = support.scratch_dir(self.addCleanup)
        self.env = dict(os.environ)
        self.env.pop("VESTREL_LEDGER", None)
        self.env["XDG_CACHE_HOME"] = os.path.join(self.work, "cache")

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def write(self, name, data, mode="wb"):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, mode) as f:
            f.write(data)
        return path

    def vid(self, *args, env=None, cwd=None, stdin=None):
        """Runs vestrel-id: (status, standard output, standard error). Every
        --json output is checked against the documented schema."""
        streams = {} if stdin is not None else {"stdin": subprocess.DEVNULL}
        proc = support.run_bounded([options.vestrel_id, *args], support.QUICK_TIMEOUT, input=stdin,
                                   cwd=cwd or self.work, env=env or self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, **streams)
        out = proc.stdout.decode("utf-8", "replace")
        if "--json" in args:
            support.check_id_json(self, out)
        return proc.returncode, out, proc.stderr.decode("utf-8", "replace")

    def ledger(self, name, lines="", records=None):
        """A ledger directory: |lines| in ledger.jsonl, |records| (guid ->
        line) as records/<guid>.json."""
        directory = self.path(name)
        os.makedirs(os.path.join(directory, "records"), exist_ok=True)
        with open(os.path.join(directory, "ledger.jsonl"), "w") as f:
            f.write(lines)
        for guid, line in (records or {}).items():
            with open(os.path.join(directory, "records", guid + ".json"), "w") as f:
                f.write(line)
        return directory

    def elf_like(self, name, *marks):
        return self.write(name, b"\x7fELF\x02\x01\x01" + b"\0" * 57 + b"\xff" * 9 + b"".join(marks) + b"\0" * 300)


class MarksTest(VestrelIdTest):
    """No ledger: the identity from the mark alone."""

    def test_identity_from_the_mark_alone(self):
        cases = [
            ("clean", mark(GUID_A), mark_line("clean", GUID_A)),
            ("dirty", mark(GUID_A, dirty="1"), mark_line("dirty", GUID_A, dirty=" (dirty)")),
            ("no revision", mark(GUID_A, revision="", config="", dirty=""),
             mark_line("no revision", GUID_A, config="-", revision="-")),
            ("two identities", mark(GUID_A, target="one") + b"\x01" + mark(GUID_B, target="two") +
             mark(GUID_A, target="one"),
             mark_line("two identities", GUID_A, target="one") + mark_line("two identities", GUID_B, target="two")),
        ]
        for name, marks, expected in cases:
            with self.subTest(name):
                self.elf_like(name, marks)
                self.assertEqual(self.vid(name), (FOUND, expected, ""))

    def test_damaged_marks_are_not_identities(self):
        whole = mark(GUID_A)
        cases = {
            "cut short": whole[:-20],
            "cut before the NUL": whole[:-1],
            "uppercase guid": whole.replace(GUID_A.encode(), GUID_A.upper().encode()),
            "dirty flag 2": mark(GUID_A, dirty="2"),
            "keys swapped": whole.replace(b"user=alice\ntarget=app", b"target=app\nuser=alice"),
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.write(name, b"\x7fELF" + data)
                self.assertEqual(self.vid(name), (NOTHING, f"{name}: no mark\n", ""))
        # A damaged mark before a whole one does not hide it.
        self.write("after damage", whole[:-20] + whole)
        self.assertEqual(self.vid("after damage"), (FOUND, mark_line("after damage", GUID_A), ""))

    def test_compiled_marks_in_an_archive_and_a_stripped_program(self):

        for name, guid in (("one", GUID_A), ("two", GUID_B)):
            self.write(f"{name}.c", marked_source(guid, name), "w")
            support.run([options.cc, "-O2", "-ffunction-sections", "-fdata-sections", "-c", f"{name}.c", "-o",
                         f"{name}.o"], cwd=self.work)
        self.write("main.c", "int one_value(void);\nint main(void) { return one_value() - 7; }\n", "w")
        support.run(["ar", "rcs", "libmarked.a", "one.o", "two.o"], cwd=self.work)
        support.run([options.cc, "-O2", "-Wl,--gc-sections", "main.c", "one.o", "-o", "prog"], cwd=self.work)
        support.run(["strip", "prog"], cwd=self.work)
        support.run([self.path("prog")])

        self.assertEqual(self.vid("libmarked.a"), (FOUND, mark_line("libmarked.a", GUID_A, target="one") +
                                                   mark_line("libmarked.a", GUID_B, target="two"), ""))
        self.assertEqual(self.vid("prog"), (FOUND, mark_line("prog", GUID_A, target="one"), ""))

    def test_stripped_windows_program(self):
        mingw = shutil.which("x86_64-w64-mingw32-gcc")
        if not mingw:
            self.skipTest("x86_64-w64-mingw32-gcc not found: no PE file to read")
        # MinGW ignores "retain": an undefined reference to the mark keeps it.
        self.write("one.c", marked_source(GUID_A, "one", keep="used"), "w")
        self.write("main.c", "int one_value(void);\nint main(void) { return one_value() - 7; }\n", "w")
        support.run([mingw, "-O2", "-Wl,--gc-sections", "-Wl,-u,vestrel_mark_one", "main.c", "one.c", "-o",
                     "prog.exe"], cwd=self.work)
        support.run(["x86_64-w64-mingw32-strip", "prog.exe"], cwd=self.work)
        with open(self.path("prog.exe"), "rb") as f:
            self.assertEqual(f.read(2), b"MZ")
        self.assertEqual(self.vid("prog.exe"), (FOUND, mark_line("prog.exe", GUID_A, target="one"), ""))

    def test_worst_outcome_decides_the_status(self):
        self.elf_like("marked", mark(GUID_A))
        self.write("plain", b"\x7fELF nothing here")
        status, out, err = self.vid("marked", "plain", "missing")
        self.assertEqual((status, out), (ERROR, mark_line("marked", GUID_A) + "plain: no mark\n"))
        self.assertTrue(err.startswith("vestrel-id: missing: "), err)
        self.assertEqual(self.vid("marked", "plain")[0], NOTHING)

    def test_usage_errors(self):
        cases = [
            ([], "vestrel-id: missing FILE, DIR or GUID to look up\n"),
            (["--frob", "x"], "vestrel-id: unknown option --frob\n"),
            (["--ledger"], "vestrel-id: --ledger needs a value\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.vid(*args), (ERROR, "", message + "Try 'vestrel-id --help'.\n"))
        status, out, err = self.vid(GUID_A)
        self.assertEqual((status, out, err),
                         (ERROR, "", f"vestrel-id: {GUID_A}: a GUID is looked up in a ledger: give --ledger\n"))


class DirectoryLedgerTest(VestrelIdTest):
    def test_mark_and_record(self):
        ledger = self.ledger("ledger", record(GUID_B) + record(GUID_A, output="/b/my app\n\"x\""))
        self.elf_like("app", mark(GUID_A))
        source = f"{ledger}/ledger.jsonl"
        expected = mark_line("app", GUID_A) + record_text(GUID_A, output="/b/my app\n\"x\"", source=source)
        self.assertEqual(self.vid("--ledger", ledger, "app"), (FOUND, expected, ""))
        # The same through the environment, and by the GUID alone.
        env = dict(self.env, VESTREL_LEDGER=ledger)
        self.assertEqual(self.vid("app", env=env), (FOUND, expected, ""))
        self.assertEqual(self.vid("--ledger", ledger, GUID_A.upper()),
                         (FOUND, f"guid {GUID_A}\n" + record_text(GUID_A, output="/b/my app\n\"x\"", source=source), ""))

    def test_record_in_its_own_file(self):
        ledger = self.ledger("ledger", "", {GUID_A: record(GUID_A, host="nfs-builder")})
        self.elf_like("app", mark(GUID_A))
        self.assertEqual(self.vid("--ledger", ledger, "app"),
                         (FOUND, mark_line("app", GUID_A) + record_text(GUID_A, host="nfs-builder", source=f"{ledger}/records/{GUID_A}.json"), ""))

    def test_mark_without_record_and_unknown_guid(self):
        ledger = self.ledger("ledger", record(GUID_B))
        self.elf_like("app", mark(GUID_A))
        self.assertEqual(self.vid("--ledger", ledger, "app"),
                         (NO_RECORD, mark_line("app", GUID_A) + "  no record in the ledgers\n", ""))
        self.assertEqual(self.vid("--ledger", ledger, GUID_C),
                         (NOTHING, f"guid {GUID_C}: no record in the ledgers\n", ""))

    def test_conflicting_records(self):
        first, second = record(GUID_A), record(GUID_A, host="other-host")
        # The same record twice (a copy in records/) is one record.
        same = self.ledger("same", first, {GUID_A: first})
        self.elf_like("app", mark(GUID_A))
        self.assertEqual(self.vid("--ledger", same, "app")[0], FOUND)
        differ = self.ledger("differ", first, {GUID_A: second})
        def expected(first_from, second_from):
            return (mark_line("app", GUID_A) + "  conflict: 2 different records\n  record 1:\n" +
                    record_text(GUID_A, indent="    ", source=first_from) + "  record 2:\n" +
                    record_text(GUID_A, indent="    ", host="other-host", source=second_from))
        self.assertEqual(self.vid("--ledger", differ, "app"),
                         (CONFLICT, expected(f"{differ}/ledger.jsonl", f"{differ}/records/{GUID_A}.json"), ""))
        # Across two ledgers as well: each record says where it was read.
        other = self.ledger("other", second)
        self.assertEqual(self.vid("--ledger", same, "--ledger", other, "app"),
                         (CONFLICT, expected([f"{same}/ledger.jsonl", f"{same}/records/{GUID_A}.json"],
                                             f"{other}/ledger.jsonl"), ""))
        self.assertEqual(self.vid("--ledger", same, "--ledger", other, GUID_A)[0], CONFLICT)

    def test_torn_and_foreign_lines_are_passed_over(self):
        ledger = self.ledger("ledger", "garbage\n" + record(GUID_A)[:-30] + "\n" + record(GUID_B) + "{}\n")
        self.elf_like("app", mark(GUID_A))
        # The torn record is named on standard error; foreign lines pass quietly.
        torn = f"vestrel-id: {ledger}/ledger.jsonl: a torn record at byte 8 skipped (not one whole record)\n"
        self.assertEqual(self.vid("--ledger", ledger, "app"),
                         (NO_RECORD, mark_line("app", GUID_A) + "  no record in the ledgers\n", torn))
        # The whole line after the torn one is read, and only it.
        status, out, _ = self.vid("--ledger", ledger, GUID_B)
        self.assertEqual((status, out),
                         (FOUND, f"guid {GUID_B}\n" + record_text(GUID_B, source=f"{ledger}/ledger.jsonl")))

    def test_raw_guid_bytes_when_there_is_no_mark(self):
        ledger = self.ledger("ledger", record(GUID_A) + record("0000000000000000"))
        raw = bytes.fromhex(GUID_A)
        # A core dump or a file whose mark was lost: only the 8 bytes are left.
        self.write("core", b"\0" * 4096 + b"CODE" + raw + b"\0" * 100)
        self.assertEqual(self.vid("--ledger", ledger, "core"),
                         (FOUND, f"core: guid {GUID_A} (no mark: the GUID's bytes at offset 4100)\n" +
                          record_text(GUID_A, source=f"{ledger}/ledger.jsonl"), ""))
        self.write("zeros", b"\0" * 4096)
        self.assertEqual(self.vid("--ledger", ledger, "zeros"),
                         (NOTHING, "zeros: no mark and no GUID the ledgers know\n", ""))

    def test_json(self):
        line = record(GUID_A, target='q"t')
        ledger = self.ledger("ledger", line)
        self.elf_like("app", mark(GUID_A, target='q"t'))
        self.write("plain", b"nothing")
        status, out, err = self.vid("--json", "--ledger", ledger, "app", "plain", GUID_C)
        mark_json = (f'{{"guid":"{GUID_A}","time":"{TIME}","time_int":"0x6942a0b4","user":"alice",'
                     f'"target":"q\\"t","config":"Release","revision":"{REVISION}","dirty":false,'
                     f'"time_unix":1765974196,"time_iso":"{TIME_ISO}"}}')
        self.assertEqual(out, (
            f'{{"schema":1,"file":"app","status":"found","identities":[{{"guid":"{GUID_A}","status":"found",'
            f'"found_by":"mark","offset":73,"mark":{mark_json},"records":[{line[:-1]}],'
            f'"sources":[["{ledger}/ledger.jsonl"]],"mismatches":[[]]}}]}}\n'
            '{"schema":1,"file":"plain","status":"nothing","identities":[]}\n'
            f'{{"schema":1,"guid":"{GUID_C}","status":"nothing","records":[],"sources":[]}}\n'))
        # dirty is true, false or null; a time_int that is no time gives nulls.
        for dirty, expected in (("1", True), ("", None)):
            self.elf_like("other", mark(GUID_B, dirty=dirty).replace(b"0x6942a0b4", b"0xZZ"))
            [report] = support.check_id_json(self, self.vid("--json", "other")[1])
            self.assertEqual([report["identities"][0]["mark"][k] for k in ("dirty", "time_unix", "time_iso")],
                             [expected, None, None])
        # A file that cannot be read, and a ledger that cannot be opened.
        self.assertEqual(self.vid("--json", "missing")[:2],
                         (ERROR, '{"schema":1,"file":"missing","status":"error",'
                                 '"error":"No such file or directory"}\n'))
        missing = self.path("no such ledger")
        self.assertEqual(self.vid("--json", "--ledger", missing, "app")[:2],
                         (ERROR, f'{{"schema":1,"ledger":"{missing}","status":"error",'
                                 f'"error":"{missing}: no such ledger directory"}}\n'))
        self.assertEqual((status, err), (NOTHING, ""))

    def test_missing_ledger_is_an_error(self):
        self.elf_like("app", mark(GUID_A))
        missing = self.path("no such ledger")
        self.assertEqual(self.vid("--ledger", missing, "app"),
                         (ERROR, "", f"vestrel-id: {missing}: no such ledger directory\n"))

    def test_large_ledger_through_its_cached_index(self):
        # Big enough that vestrel-id keeps an index of it in the cache.
        lines = "".join(record(f"{i:016x}", host=f"h{i}") for i in range(1, 2001))
        ledger = self.ledger("ledger", lines + record(GUID_A))
        self.elf_like("app", mark(GUID_A))
        source = f"{ledger}/ledger.jsonl"
        expected = mark_line("app", GUID_A) + record_text(GUID_A, source=source)
        for attempt in ("first, writing the index", "from the index"):
            with self.subTest(attempt):
                self.assertEqual(self.vid("--ledger", ledger, "app"), (FOUND, expected, ""))
        cache = os.listdir(self.path("cache", "vestrel"))
        self.assertEqual([name for name in cache if name.startswith("index-")], cache)
        # Appended since the index was written.
        with open(os.path.join(ledger, "ledger.jsonl"), "a") as f:
            f.write(record(GUID_B))
        self.assertEqual(self.vid("--ledger", ledger, GUID_B), (FOUND, f"guid {GUID_B}\n" + record_text(GUID_B, source=source), ""))
        self.assertEqual(self.vid("--ledger", ledger, "00000000000007d0")[0], FOUND)
        # Replaced by a ledger of another order: the stale index is not trusted.
        with open(os.path.join(ledger, "ledger.jsonl"), "w") as f:
            f.write(record(GUID_A, host="rebuilt") + lines)
        self.assertEqual(self.vid("--ledger", ledger, GUID_A),
                         (FOUND, f"guid {GUID_A}\n" + record_text(GUID_A, host="rebuilt", source=source), ""))
        self.assertEqual(self.vid("--ledger", ledger, GUID_B)[0], NOTHING)
        # A record changed in the middle, the length and the end the same: an
        # index entry that no longer names its line's GUID has the index
        # written anew, so the GUID that took its place is found next.
        with open(os.path.join(ledger, "ledger.jsonl")) as f:
            text = f.read()
        with open(os.path.join(ledger, "ledger.jsonl"), "r+") as f:
            f.write(text.replace('"guid":"00000000000003e9"', f'"guid":"{GUID_C}"'))
        self.assertEqual(self.vid("--ledger", ledger, "00000000000003e9")[0], NOTHING)
        self.assertEqual(self.vid("--ledger", ledger, GUID_C)[0], FOUND)
        # The raw-bytes search knows every GUID of the big ledger.
        self.write("core", b"\1" * 999 + bytes.fromhex("00000000000003e8"))  # record 1000
        self.assertEqual(self.vid("--ledger", ledger, "core")[1].splitlines()[0],
                         "core: guid 00000000000003e8 (no mark: the GUID's bytes at offset 999)")


    def test_record_being_written_when_the_index_is_made(self):
        lines = "".join(record(f"{i:016x}") for i in range(1, 2001))
        whole = record(GUID_C)
        ledger = self.ledger("ledger", lines + whole[:7])  # '{"v":1,' so far
        self.assertEqual(self.vid("--ledger", ledger, "0000000000000001")[0], FOUND)
        self.assertEqual(self.vid("--ledger", ledger, GUID_C)[0], NOTHING)
        with open(os.path.join(ledger, "ledger.jsonl"), "a") as f:
            f.write(whole[7:])
        self.assertEqual(self.vid("--ledger", ledger, GUID_C),
                         (FOUND, f"guid {GUID_C}\n" + record_text(GUID_C, source=f"{ledger}/ledger.jsonl"), ""))


class GitLedgerTest(VestrelIdTest):
    """Two builders push to a bare repository; a third machine looks up."""

    def git(self, *args, cwd):
        return support.run(["git", "-c", "init.defaultBranch=main", *args], cwd=cwd, env=self.git_env)[1]

    def setUp(self):
        super().setUp()
        self.git_env = dict(self.env, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1",
                            GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t",
                            GIT_COMMITTER_EMAIL="t@t")
        self.bare = self.path("origin.git")
        self.git("init", "--quiet", "--bare", self.bare, cwd=self.work)
        seed = self.path("seed")
        self.git("init", "--quiet", seed, cwd=self.work)
        self.write("seed/README", "project\n", "w")
        self.git("add", "README", cwd=seed)
        self.git("commit", "--quiet", "-m", "start", cwd=seed)
        self.git("push", "--quiet", self.bare, "main", cwd=seed)
        for builder in ("builder a", "builder b", "third"):
            self.git("clone", "--quiet", self.bare, self.path(builder), cwd=self.work)

    def push(self, builder, *args):
        proc = support.run_bounded([options.vestrel_id, "push", *args], support.QUICK_TIMEOUT, cwd=self.path(builder),
                                   env=self.git_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

    def test_two_builders_reach_a_third_machine(self):
        self.ledger("builder a/build/vestrel-ledger", record(GUID_A, host="a"))
        self.ledger("builder b/build/vestrel-ledger", "", {GUID_B: record(GUID_B, host="b")})
        self.assertEqual(self.push("builder a", "--ledger", "build/vestrel-ledger", "--builder", "ci-a"),
                         (0, "vestrel-id: pushed 1 record(s) to origin refs/vestrel-ledger/ci-a\n", ""))
        env_b = dict(self.git_env, VESTREL_LEDGER="build/vestrel-ledger")
        proc = support.run_bounded([options.vestrel_id, "push", "--builder", "ci-b"], support.QUICK_TIMEOUT,
                                   cwd=self.path("builder b"), env=env_b, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.assertEqual((proc.returncode, proc.stdout), (0, b"vestrel-id: pushed 1 record(s) to origin "
                                                             b"refs/vestrel-ledger/ci-b\n"))
        # A later job of builder a: only the new record goes; the old one stays as it was.
        with open(self.path("builder a/build/vestrel-ledger/ledger.jsonl"), "a") as f:
            f.write(record(GUID_C, host="a"))
        self.assertEqual(self.push("builder a", "--ledger", "build/vestrel-ledger", "--builder", "ci-a")[:2],
                         (0, "vestrel-id: pushed 1 record(s) to origin refs/vestrel-ledger/ci-a\n"))
        self.assertEqual(self.push("builder a", "--ledger", "build/vestrel-ledger", "--builder", "ci-a")[:2],
                         (0, "vestrel-id: origin refs/vestrel-ledger/ci-a has every record of "
                             "build/vestrel-ledger\n"))
        self.assertEqual(self.git("cat-file", "blob", "refs/vestrel-ledger/ci-a:ledger.jsonl", cwd=self.bare),
                         record(GUID_A, host="a") + record(GUID_C, host="a"))
        self.assertEqual(self.git("rev-list", "--count", "refs/vestrel-ledger/ci-a", cwd=self.bare), "2\n")

        # The third machine fetches the refs and finds both builders' records.
        third = self.path("third")
        self.elf_like("app", mark(GUID_A), mark(GUID_B))
        status, _, err = self.vid("--ledger", "git:" + third, "app")
        self.assertEqual((status, err), (NO_RECORD, f"vestrel-id: git:{third}: no refs/vestrel-ledger/* refs; in a "
                                                    "clone, fetch them with: git fetch origin "
                                                    "'refs/vestrel-ledger/*:refs/vestrel-ledger/*'\n"))
        self.git("fetch", "--quiet", "origin", "refs/vestrel-ledger/*:refs/vestrel-ledger/*", cwd=third)
        for repository in (third, self.bare):
            expected = (mark_line("app", GUID_A) +
                        record_text(GUID_A, host="a", source=f"git:{repository} refs/vestrel-ledger/ci-a") +
                        mark_line("app", GUID_B) +
                        record_text(GUID_B, host="b", source=f"git:{repository} refs/vestrel-ledger/ci-b"))
            with self.subTest(repository=repository):
                self.assertEqual(self.vid("--ledger", "git:" + repository, "app"), (FOUND, expected, ""))

    def test_a_large_ledger_ref_is_kept_in_the_cache(self):
        lines = "".join(record(f"{i:016x}") for i in range(1, 2001))
        ledger = self.ledger("builder a/led", lines)
        self.assertEqual(self.push("builder a", "--ledger", "led", "--builder", "a")[0], 0)
        source = f"git:{self.bare} refs/vestrel-ledger/a"
        expected = f"guid 00000000000007d0\n" + record_text("00000000000007d0", source=source)
        for attempt in ("first, keeping it", "from the cache"):
            with self.subTest(attempt):
                self.assertEqual(self.vid("--ledger", "git:" + self.bare, "00000000000007d0"), (FOUND, expected, ""))
        kept = sorted(re.sub(r"-[0-9a-f]{16}", "-*", name) for name in os.listdir(self.path("cache", "vestrel")))
        self.assertEqual(kept, ["git-*.blob", "git-*.jsonl", "index-*"])
        # The ref moves on: the lookup follows it.
        with open(os.path.join(ledger, "ledger.jsonl"), "a") as f:
            f.write(record(GUID_C))
        self.assertEqual(self.push("builder a", "--ledger", "led", "--builder", "a")[0], 0)
        self.assertEqual(self.vid("--ledger", "git:" + self.bare, GUID_C),
                         (FOUND, f"guid {GUID_C}\n" + record_text(GUID_C, source=source), ""))
        self.write("core", b"\1" * 10 + bytes.fromhex("0000000000000123"))
        self.assertEqual(self.vid("--ledger", "git:" + self.bare, "core")[1].splitlines()[0],
                         "core: guid 0000000000000123 (no mark: the GUID's bytes at offset 10)")

    def test_one_guid_pushed_twice_differently_is_a_conflict(self):
        self.ledger("builder a/led", record(GUID_A, host="a"))
        self.ledger("builder b/led", record(GUID_A, host="b"))
        self.assertEqual(self.push("builder a", "--ledger", "led", "--builder", "a")[0], 0)
        self.assertEqual(self.push("builder b", "--ledger", "led", "--builder", "b")[0], 0)
        status, out, _ = self.vid("--ledger", "git:" + self.bare, GUID_A)
        self.assertEqual((status, out.splitlines()[1]), (CONFLICT, "  conflict: 2 different records"))

    def test_push_failures(self):
        self.ledger("builder a/led", record(GUID_A))
        status, out, err = self.push("builder a", "--ledger", "led", "--builder", "a/b")
        self.assertEqual((status, out), (ERROR, ""))
        self.assertTrue(err.startswith("vestrel-id: push: not a usable builder name: a/b\n"), err)
        status, out, err = self.push("builder a", "--ledger", "led", "--builder", "a", "--remote", "nowhere")
        self.assertEqual((status, out), (ERROR, ""))
        self.assertTrue(err.endswith("vestrel-id: push: git ls-remote failed (exit status 128)\n"), err)
        status, out, err = self.push("builder a", "--ledger", "no-ledger", "--builder", "a")
        self.assertEqual((status, out, err), (ERROR, "", "vestrel-id: push: no-ledger: no such ledger directory\n"))
        self.assertEqual(self.vid("--ledger", "git:" + self.path("no repo"), GUID_A)[0], ERROR)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class HttpLedgerTest(VestrelIdTest):
    def setUp(self):
        super().setUp()
        # A vestrel-id configured without libcurl says so when given a URL.
        _, _, err = self.vid("--ledger", "http://127.0.0.1:1/", "0000000000000001")
        if "built without HTTP support" in err:
            self.skipTest(err.strip())

    def serve(self, directory):
        handler = lambda *a, **k: QuietHandler(*a, directory=directory, **k)  # noqa: E731
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return server, f"http://127.0.0.1:{server.server_address[1]}/records"

    def documented_publish_recipe(self):
        """The shell lines of doc/vestrel-id.md that lay a ledger out for a
        static server, without the copy to the server."""
        with open(os.path.join(options.source_dir, "doc", "vestrel-id.md")) as f:
            text = f.read()
        start = text.index("```sh\n", text.index("Through a static HTTP server")) + len("```sh\n")
        end = text.index("rsync ", start)
        return text[start:end]

    def test_running_server_then_dead_server(self):
        # A builder's ledger, published as doc/vestrel-id.md says.
        self.ledger("build/vestrel-ledger", "\n" + record(GUID_B, host="far"),
                    {GUID_C: record(GUID_C, host="nfs\\share")})
        path = os.path.dirname(options.vestrel_id) + os.pathsep + os.environ.get("PATH", "")
        support.run(["sh", "-c", self.documented_publish_recipe()], cwd=self.work, env=dict(self.env, PATH=path))
        self.assertEqual(sorted(set(os.listdir(self.path("publish"))) - {"index.html"}), [GUID_B, GUID_C])
        os.makedirs(self.path("site"))
        os.rename(self.path("publish"), self.path("site", "records"))
        server, url = self.serve(self.path("site"))
        self.assertEqual(self.vid("--ledger", url, GUID_C),
                         (FOUND, f"guid {GUID_C}\n" + record_text(GUID_C, host="nfs\\share", source=f"{url}/{GUID_C}"), ""))
        local = self.ledger("local", record(GUID_A))
        self.elf_like("app", mark(GUID_A), mark(GUID_B))
        expected = (mark_line("app", GUID_A) + record_text(GUID_A, source=f"{local}/ledger.jsonl") +
                    mark_line("app", GUID_B) + record_text(GUID_B, host="far", source=f"{url}/{GUID_B}"))
        self.assertEqual(self.vid("--ledger", local, "--ledger", url + "/", "app"), (FOUND, expected, ""))
        unknown = "00000000000000c1"
        self.assertEqual(self.vid("--ledger", url, unknown),
                         (NOTHING, f"guid {unknown}: no record in the ledgers\n", ""))

        # The server stops answering: it accepts connections and says nothing.
        server.shutdown()
        server.server_close()
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(16)
        silent.setblocking(False)
        self.addCleanup(silent.close)
        dead = f"http://127.0.0.1:{silent.getsockname()[1]}/records"

        def connections():
            """The connections made to the silent server since last asked
            (the system accepts them for it; it never answers)."""
            count = 0
            while True:
                try:
                    accepted, _ = silent.accept()
                except BlockingIOError:
                    return count
                accepted.close()
                count += 1

        # The dead server is asked once (and held to the request's timeout);
        # the miss remembered, the next run asks it nothing.
        self.elf_like("local app", mark(GUID_A))
        for attempt, asked in (("waits for the timeout", 1), ("remembers the miss", 0)):
            with self.subTest(attempt):
                started = time.monotonic()
                status, out, err = self.vid("--ledger", local, "--ledger", dead, "local app")
                print(f"\n  dead server, {attempt}: {time.monotonic() - started:.3f} s")
                self.assertEqual(connections(), asked, "requests made to the dead server")
                self.assertEqual((status, out), (FOUND, mark_line("local app", GUID_A) + record_text(GUID_A, source=f"{local}/ledger.jsonl")))
                if attempt == "waits for the timeout":
                    self.assertTrue(err.startswith(f"vestrel-id: {dead}/{GUID_A}: Timeout was reached"), err)
                    self.assertTrue(err.endswith(" (not asked again for 10 minutes)\n"), err)
                else:
                    self.assertRegex(err, f"^vestrel-id: {re.escape(dead)}: skipped, server down since "
                                          r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\n$")
        # Nothing listening at all: refused at once, and the local record stands.
        refused = socket.socket()
        refused.bind(("127.0.0.1", 0))
        port = refused.getsockname()[1]
        refused.close()
        status, out, err = self.vid("--ledger", f"http://127.0.0.1:{port}", "--ledger", local, "local app")
        self.assertEqual((status, out), (FOUND, mark_line("local app", GUID_A) + record_text(GUID_A, source=f"{local}/ledger.jsonl")))
        self.assertIn("Couldn't connect to server", err)


    def test_a_remembered_miss_is_not_asked_and_old_ones_are_dropped(self):
        self.write("site/records/" + GUID_B, record(GUID_B), "w")
        _, url = self.serve(self.path("site"))
        misses = self.path("cache", "vestrel", "http-misses")
        fresh = f"{int(time.time())} {url}/{GUID_B}\n"
        stale = "".join(f"1000 {url}/{i:016x}\n" for i in range(3000))
        self.write(misses, stale + fresh, "w")
        # Published since the miss: not seen until the miss is forgotten.
        self.assertEqual(self.vid("--ledger", url, GUID_B),
                         (NOTHING, f"guid {GUID_B}: no record in the ledgers\n", ""))
        with open(misses) as f:
            self.assertEqual(f.read(), fresh)
        with open(misses, "w") as f:
            f.write(f"{int(time.time()) - 600} {url}/{GUID_B}\n")
        self.assertEqual(self.vid("--ledger", url, GUID_B)[0], FOUND)


def add_arguments(parser):
    support.add_build_arguments(parser)
    parser.add_argument("--vestrel-id", required=True)


if __name__ == "__main__":
    support.main(add_arguments)
