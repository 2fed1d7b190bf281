#!/usr/bin/env python3
"""End-to-end tests of the Windows vestrel.exe, run under wine (or on Windows).

Each case runs in its own temporary directory and compares the exact bytes of
standard output, the exit status and the files left behind.

Passing an exact command line: `wine prog.exe ARGS` builds the Windows command
line from its Unix arguments, quoting and escaping them as the Microsoft C
runtime would read them back, so raw quotes and backslashes cannot be passed
that way. A batch file can: cmd.exe hands the text after the program name to
the program unchanged (it does not glob, and quotes and backslashes pass
through; only % ^ & | < > are its own, and no case uses them unquoted). So
every case writes its command line into case.bat and runs `wine cmd /c
case.bat`, whose exit status is the program's.

Usage: test_vestrel_wine.py --vestrel build/windows-x64/vestrel.exe --runner scripts/wine-run
"""

import argparse
import datetime
import os
import re
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from identity_header import BANNER, HEADER_RE, USAGE, header_fields, reproducible_fields  # noqa: E402

SKIP = 77
# Seconds any one process may take: the first start of a wine session can
# take a minute.
HANG = 300

def can_not_open(path):
    return BANNER + b"Can't open: " + path + b" \r\n"


class Runner:
    def __init__(self, vestrel, runner):
        self.runner = [part for part in runner.split(";") if part]
        if self.runner and os.path.exists(self.runner[0]):
            self.runner[0] = os.path.abspath(self.runner[0])  # the cases run in other directories
        if os.name == "nt":
            self.vestrel_windows_path = os.path.abspath(vestrel)
        else:
            # wine's drive Z: is the Unix root.
            self.vestrel_windows_path = "Z:" + os.path.abspath(vestrel).replace("/", "\\")

    def run(self, directory, arguments, tz=None, redirect=None, environment=None):
        """Runs vestrel.exe with the raw command-line text |arguments| (bytes)
        in |directory|, cmd.exe's |redirect| (e.g. b"> out.txt") after it, and
        the variables |environment| added; returns (exit status, standard output)."""
        line = b'"' + self.vestrel_windows_path.encode() + b'"'
        if arguments:
            line += b" " + arguments
        if redirect:
            line += b" " + redirect
        with open(os.path.join(directory, "case.bat"), "wb") as batch:
            batch.write(b"@echo off\r\n" + line + b"\r\n")
        env = dict(os.environ)
        if tz is not None:
            env["TZ"] = tz
        env.update(environment or {})
        # Output goes through a file, not a pipe: programs wine starts for its
        # session (services) may keep a pipe open long after the case ends.
        with tempfile.TemporaryFile() as stdout:
            result = subprocess.run(
                self.runner + ["cmd", "/c", "case.bat"],
                cwd=directory,
                env=env,
                stdin=subprocess.DEVNULL,
                stdout=stdout,
                stderr=subprocess.DEVNULL,
                timeout=HANG,
            )
            stdout.seek(0)
            output = stdout.read()
        os.remove(os.path.join(directory, "case.bat"))
        return result.returncode, output


class Failures:
    def __init__(self):
        self.count = 0
        self.checks = 0

    def expect(self, condition, case, what):
        self.checks += 1
        if not condition:
            self.count += 1
            print(f"FAIL [{case}]: {what}")
        return condition

    def equal(self, got, want, case, what):
        return self.expect(got == want, case, f"{what}: got {got!r}, want {want!r}")


def snapshot(directory):
    """Every file under |directory| with its bytes (directories as None)."""
    files = {}
    for root, dirs, names in os.walk(directory):
        for name in dirs:
            files[os.path.relpath(os.path.join(root, name), directory)] = None
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, directory)] = f.read()
    return files


def make_fixture(directory, fixture):
    for name, content in fixture.items():
        path = os.path.join(directory, name)
        if content is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def check_header(failures, case, data, path, started, finished, tz_hours):
    match = HEADER_RE.match(data)
    if not failures.expect(match is not None, case, f"header layout: {data!r}"):
        return
    failures.equal(match["path"], path, case, "path on line 2")
    stamp = int(match["stamp"], 16)
    failures.expect(started <= stamp <= finished, case, f"time stamp {stamp} outside [{started}, {finished}]")
    if tz_hours is not None:
        local = datetime.datetime.fromtimestamp(stamp, datetime.timezone(datetime.timedelta(hours=tz_hours)))
        failures.equal(match["text"], local.strftime("%a %b %d %H:%M:%S %Y").encode(), case, "local time text")


# name, fixture (path -> bytes, or None for a directory), raw command-line text,
# exit status, standard output, the file the header goes to (None: no file is
# written, every fixture file stays as it was), the path expected on line 2.
CASES = [
    ("no argument", {"a.h": b"old"}, b"", 2, BANNER + USAGE, None, None),
    ("two arguments", {}, b"a.h b.h", 2, BANNER + USAGE, None, None),
    ("quoted path with a space", {"my dir": None}, b'"my dir\\id.h"', 0, BANNER, "my dir/id.h", b"my dir\\id.h"),
    ("the same path unquoted", {"my dir": None}, b"my dir\\id.h", 2, BANNER + USAGE, None, None),
    ("quoted and unquoted text join", {}, b'a"b c"d', 0, BANNER, "ab cd", b"ab cd"),
    ("backslash-quote is a literal quote", {}, b'x\\"y.h', 1, can_not_open(b'x"y.h'), None, None),
    ("backslash-separated directories", {"sub/dir": None}, b"sub\\dir\\id.h", 0, BANNER, "sub/dir/id.h",
     b"sub\\dir\\id.h"),
    ("two backslashes stay two", {"sub/dir": None}, b"sub\\\\dir\\id.h", 0, BANNER, "sub/dir/id.h",
     b"sub\\\\dir\\id.h"),
    ("star is not expanded", {"a.h": b"old"}, b"*.h", 1, can_not_open(b"*.h"), None, None),
    ("question mark is not expanded", {"a.h": b"old"}, b"?.h", 1, can_not_open(b"?.h"), None, None),
    ("empty argument", {}, b'""', 1, can_not_open(b""), None, None),
    ("missing directory", {}, b"nodir\\id.h", 1, can_not_open(b"nodir\\id.h"), None, None),
    ("a directory", {"sub": None}, b"sub", 1, can_not_open(b"sub"), None, None),
    ("trailing backslash", {}, b"id.h\\", 1, can_not_open(b"id.h\\"), None, None),
    ("an old header is replaced", {"id.h": b"old"}, b"id.h", 0, BANNER, "id.h", b"id.h"),
    ("forward slashes", {"sub": None}, b"sub/id.h", 0, BANNER, "sub/id.h", b"sub/id.h"),
    ("argument like an option", {}, b"-x.h", 0, BANNER, "-x.h", b"-x.h"),
    ("the null device is written in place", {}, b"NUL", 0, BANNER, None, None),
]


def run_cases(runner, failures):
    for name, fixture, arguments, status, stdout, target, line2 in CASES:
        with tempfile.TemporaryDirectory(prefix="vestrel-wine-") as directory:
            make_fixture(directory, fixture)
            before = snapshot(directory)
            started = int(time.time())
            got_status, got_stdout = runner.run(directory, arguments, tz="JST-9")
            finished = int(time.time())
            failures.equal(got_status, status, name, "exit status")
            failures.equal(got_stdout, stdout, name, "standard output")
            after = snapshot(directory)
            if target is None:
                failures.equal(after, before, name, "files")
                continue
            header = after.pop(target, b"")
            before.pop(target, None)
            failures.equal(after, before, name, "files besides the header")
            check_header(failures, name, header, line2, started, finished, 9)


def run_read_only(runner, failures):
    name = "read-only file"
    with tempfile.TemporaryDirectory(prefix="vestrel-wine-") as directory:
        path = os.path.join(directory, "ro.h")
        with open(path, "wb") as f:
            f.write(b"old header\r\n")
        os.chmod(path, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)  # wine shows it as read-only
        status, stdout = runner.run(directory, b"ro.h", redirect=b"2> err.txt")
        failures.equal(status, 1, name, "exit status")
        failures.equal(stdout, can_not_open(b"ro.h"), name, "standard output")
        failures.equal(snapshot(directory), {"ro.h": b"old header\r\n",
                                             "err.txt": b"vestrel: open ro.h: the file is read-only\r\n"},
                       name, "files, and why on standard error")


def run_redirected(runner, failures):
    name = "standard output redirected to a file"
    with tempfile.TemporaryDirectory(prefix="vestrel-wine-") as directory:
        status, stdout = runner.run(directory, b"", redirect=b"> out.txt")
        failures.equal(status, 2, name, "exit status")
        failures.equal(stdout, b"", name, "console output")
        failures.equal(snapshot(directory), {"out.txt": BANNER + USAGE}, name, "files")


def run_target_held_open(runner, failures):
    # cmd.exe holds the target open as standard input, without letting it be
    # deleted, so the final move fails: the old header must stay and the
    # temporary file must go.
    name = "target held open by another program"
    with tempfile.TemporaryDirectory(prefix="vestrel-wine-") as directory:
        make_fixture(directory, {"id.h": b"old header\r\n"})
        status, stdout = runner.run(directory, b"id.h", redirect=b"< id.h 2> err.txt")
        failures.equal(status, 1, name, "exit status")
        failures.equal(stdout, BANNER + b"Can't write: id.h \r\n", name, "standard output")
        files = snapshot(directory)
        why = files.pop("err.txt", b"")
        failures.equal(files, {"id.h": b"old header\r\n"}, name, "files")
        # The reason is the system's own message, in its language.
        failures.expect(re.fullmatch(rb"vestrel: rename \S*\.vestrel-\d+-0\.tmp -> \S*id\.h: [^\r\n]+\r\n", why), name,
                        f"why on standard error: {why!r}")


def run_symbolic_link(runner, failures):
    # wine shows a Unix symbolic link as one; as on Linux, the file it leads to
    # is replaced and the link stays.
    name = "symbolic link"
    with tempfile.TemporaryDirectory(prefix="vestrel-wine-") as directory:
        make_fixture(directory, {"real/id.h": b"old header\r\n", "links": None})
        os.symlink("../real/id.h", os.path.join(directory, "links", "id.h"))
        started = int(time.time())
        status, stdout = runner.run(directory, b"links\\id.h")
        finished = int(time.time())
        failures.equal((status, stdout), (0, BANNER), name, "exit status and output")
        link = os.path.join(directory, "links", "id.h")
        failures.expect(os.path.islink(link), name, "the link was replaced by a file")
        failures.equal(sorted(os.listdir(os.path.join(directory, "links"))), ["id.h"], name, "files beside the link")
        failures.equal(sorted(os.listdir(os.path.join(directory, "real"))), ["id.h"], name, "files beside the target")
        with open(os.path.join(directory, "real", "id.h"), "rb") as f:
            check_header(failures, name, f.read(), b"links\\id.h", started, finished, None)


def run_consumers(runner, failures, cc, cxx, consumer_dir):
    # The header as written on Windows, compiled by the Windows compilers into
    # programs that print the values back.
    programs = [
        ("C89", cc, "print_identity.c", ["-std=c89"]),
        ("C99", cc, "print_identity.c", ["-std=c99"]),
        ("C++11", cxx, "print_identity.cpp", ["-std=c++11"]),
        ("C++20", cxx, "print_identity.cpp", ["-std=c++20"]),
    ]
    with tempfile.TemporaryDirectory(prefix="vestrel-wine-") as directory:
        make_fixture(directory, {"gen": None})
        status, stdout = runner.run(directory, b"gen\\build_identity.h")
        if not failures.equal((status, stdout), (0, BANNER), "consumers", "stamping the header"):
            return
        with open(os.path.join(directory, "gen", "build_identity.h"), "rb") as f:
            fields = HEADER_RE.match(f.read())
        for label, compiler, source, flags in programs:
            name = f"consumer {label}"
            exe = os.path.join(directory, "consumer.exe")
            compiled = subprocess.run(
                [compiler, *flags, "-Wall", "-Wextra", "-pedantic", "-Werror", "-static",
                 "-I", os.path.join(directory, "gen"), os.path.join(consumer_dir, source), "-o", exe],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                timeout=HANG,
            )
            if not failures.equal(compiled.returncode, 0, name, f"compiling: {compiled.stdout!r}"):
                continue
            with tempfile.TemporaryFile() as stdout:
                ran = subprocess.run(runner.runner + [exe], stdin=subprocess.DEVNULL, stdout=stdout, timeout=HANG)
                stdout.seek(0)
                printed = dict(line.split(b"=", 1) for line in stdout.read().splitlines() if b"=" in line)
            failures.equal(ran.returncode, 0, name, "exit status")
            failures.equal(printed.get(b"CODE_GUID"), fields["guid"].replace(b"0x", b"").replace(b",", b""),
                           name, "CODE_GUID")
            failures.equal(printed.get(b"COMPILE_TIME_DATE_STR"), fields["text"], name, "COMPILE_TIME_DATE_STR")
            failures.equal(printed.get(b"COMPILE_TIME_DATE_INT"), fields["stamp"], name, "COMPILE_TIME_DATE_INT")
            failures.equal(printed.get(b"USER_NAME"), fields["user"], name, "USER_NAME")


def run_time_zones(runner, failures):
    for tz, hours in (("UTC0", 0), ("EST5", -5), ("JST-9", 9)):
        name = f"TZ={tz}"
        with tempfile.TemporaryDirectory(prefix="vestrel-wine-") as directory:
            started = int(time.time())
            status, stdout = runner.run(directory, b"id.h", tz=tz)
            finished = int(time.time())
            failures.equal((status, stdout), (0, BANNER), name, "exit status and output")
            files = snapshot(directory)
            failures.equal(sorted(files), ["id.h"], name, "files")
            check_header(failures, name, files.get("id.h", b""), b"id.h", started, finished, hours)


# SOURCE_DATE_EPOCH, path as given (line 2), file written, and the whole file
# or the message: the same bytes as on Linux. The first header is spelled out
# (its GUID is the one the Linux unit and end-to-end tests expect too).
A_H_1700000000 = (
    b"/*\r\n * a.h \r\n * ================================================= \r\n"
    b" * Generated by Vestrel - build identity, do not edit. \r\n*/\r\n\r\n"
    b"#ifndef VESTREL_H\r\n#define VESTREL_H\r\n\r\n"
    b"#define CODE_GUID {0xB6,0xA7,0xC2,0xB5,0x95,0xDF,0xA1,0x5C}\r\n"
    b'#define COMPILE_TIME_DATE_STR "Tue Nov 14 22:13:20 2023"\r\n'
    b"#define COMPILE_TIME_DATE_INT 0x6553F100\r\n"
    b'#define USER_NAME "Unknown"\r\n#endif\r\n'
)
SOURCE_DATE_CASES = [
    (b"1700000000", b"a.h", "a.h", A_H_1700000000),
    (b"4294967301", b"sub\\a.h", "sub/a.h",
     reproducible_fields(4294967301, b"sub\\a.h", b"Sun Feb 07 06:28:21 2106", b"00000005")),
    (b"253402300799", b"a.h", "a.h", reproducible_fields(253402300799, b"a.h", b"Fri Dec 31 23:59:59 9999", b"FFF4417F")),
    (b"12a", b"a.h", None, BANNER + b"Can't use SOURCE_DATE_EPOCH: 12a \r\n"),
    (b"", b"a.h", None, BANNER + b"Can't use SOURCE_DATE_EPOCH:  \r\n"),
]


def run_source_date(runner, failures):
    for value, arguments, target, expected in SOURCE_DATE_CASES:
        name = f"SOURCE_DATE_EPOCH={value.decode()!r} {arguments.decode()}"
        with tempfile.TemporaryDirectory(prefix="vestrel-wine-") as directory:
            make_fixture(directory, {"sub": None, "a.h": b"old"})
            status, stdout = runner.run(directory, arguments, tz="JST-9", environment={"SOURCE_DATE_EPOCH": value})
            files = snapshot(directory)
            if target is None:
                failures.equal((status, stdout), (1, expected), name, "exit status and output")
                failures.equal(files, {"sub": None, "a.h": b"old"}, name, "files")
                continue
            failures.equal((status, stdout), (0, BANNER), name, "exit status and output")
            header = files.get(target)
            if isinstance(expected, dict):  # fields pin the whole file (see reproducible_fields)
                header = header_fields(header or b"")
            failures.equal(header, expected, name, "header")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vestrel", required=True, help="the cross-built vestrel.exe")
    parser.add_argument(
        "--runner", default="", help="the command that runs Windows programs, ';'-separated (none on Windows)"
    )
    parser.add_argument("--cc", help="C compiler for Windows (MinGW-w64) to build the consumer programs with")
    parser.add_argument("--cxx", help="C++ compiler for Windows (MinGW-w64)")
    parser.add_argument("--consumer-dir", help="the consumer programs' sources")
    options = parser.parse_args()
    # The cases expect the default behaviour unless they set the variable themselves.
    os.environ.pop("SOURCE_DATE_EPOCH", None)
    runner = Runner(options.vestrel, options.runner)

    # Whether this build's programs run here at all: the runner exits 77 and
    # says why when they do not. A runner that runs nothing and exits 0 shows
    # itself by printing nothing where the usage text belongs.
    with tempfile.TemporaryDirectory(prefix="vestrel-wine-") as directory:
        status, stdout = runner.run(directory, b"")
    if status == SKIP and stdout.startswith(b"SKIPPED:"):
        print(stdout.decode(errors="replace").strip())
        return SKIP
    if not stdout:
        print(f"FAIL: vestrel.exe printed nothing (exit status {status}): the runner did not run it")
        return 1

    failures = Failures()
    run_cases(runner, failures)
    run_read_only(runner, failures)
    run_redirected(runner, failures)
    run_target_held_open(runner, failures)
    run_symbolic_link(runner, failures)
    run_source_date(runner, failures)
    cases = len(CASES) + 7 + len(SOURCE_DATE_CASES)
    if options.cc and options.cxx and options.consumer_dir:
        run_consumers(runner, failures, options.cc, options.cxx, os.path.abspath(options.consumer_dir))
        cases += 4
    run_time_zones(runner, failures)
    print(f"{cases} cases, {failures.checks} checks, {failures.count} failed")
    return 1 if failures.count else 0


if __name__ == "__main__":
    sys.exit(main())
