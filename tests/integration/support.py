"""Shared pieces of the build-integration tests: running commands, reading a
generated header, watching which object files a build rewrites."""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from identity_header import header_fields  # noqa: E402

# Filled in by main() from the command line.
options = argparse.Namespace()


def main(add_arguments):
    """Parses this test's options (after add_arguments() has declared them)
    and runs the unittest cases of the calling module."""
    parser = argparse.ArgumentParser()
    add_arguments(parser)
    parsed, rest = parser.parse_known_args()
    vars(options).update(vars(parsed))
    # Builds stamp the default identity unless a case sets the variable itself.
    os.environ.pop("SOURCE_DATE_EPOCH", None)
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)


def scratch_dir(add_cleanup):
    """A temporary directory, removed by the cleanup that |add_cleanup| (a
    test's addCleanup or addClassCleanup) registers. Its name has a space, so
    every command line and build file made from it must quote paths."""
    tmp = tempfile.TemporaryDirectory(prefix="vestrel it ")
    add_cleanup(tmp.cleanup)
    return tmp.name


# Seconds any one command of a test may take: a configure or build of a
# whole project on a loaded machine stays well inside it; a hang does not.
COMMAND_TIMEOUT = 300
# A run of vestrel-id, or a probe of a compiler or tool.
QUICK_TIMEOUT = 60


def run_bounded(args, timeout, input=None, **kwargs):
    """subprocess.run() of |args| in a session of its own: past |timeout|
    seconds the whole process group (a build's compilers and linkers too)
    is killed and the test fails naming the command."""
    if input is not None:
        kwargs["stdin"] = subprocess.PIPE
    with subprocess.Popen([str(a) for a in args], start_new_session=True, **kwargs) as proc:
        try:
            stdout, stderr = proc.communicate(input, timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate(timeout=QUICK_TIMEOUT)
            raise AssertionError(f"{' '.join(str(a) for a in args)} still ran after {timeout} s; killed")
    return subprocess.CompletedProcess(proc.args, proc.returncode, stdout, stderr)


def run(args, cwd=None, env=None, expect=0, timeout=COMMAND_TIMEOUT):
    """Runs |args| and returns (exit status, combined output). Raises with the
    output attached unless the status is |expect| (None accepts any), and
    after |timeout| seconds."""
    proc = run_bounded(
        args,
        timeout,
        cwd=cwd,
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
    )
    output = proc.stdout.decode("utf-8", "replace")
    if expect is not None and proc.returncode != expect:
        raise AssertionError(
            f"{' '.join(str(a) for a in args)} exited with {proc.returncode}, not {expect}:\n{output}"
        )
    return proc.returncode, output


def read_header(path):
    """The fields of a generated header; fails unless the file is exactly the
    fourteen CR LF lines Vestrel writes."""
    with open(path, "rb") as f:
        data = f.read()
    raw = header_fields(data)
    if raw is None:
        raise AssertionError(f"{path} is not a Vestrel header:\n{data!r}")
    fields = {k: v.decode("utf-8") for k, v in raw.items()}
    fields["guid"] = fields["guid"].replace("0x", "").replace(",", "")
    return fields


# A C identity source that prints its CODE_GUID as printed_guid() reads it,
# and a main() that calls it.
PRINTING_IDENTITY = """\
#include <stdio.h>
#include "build_identity.h"
static const unsigned char guid[8] = CODE_GUID;
void show(void) {
  int i;
  printf("CODE_GUID ");
  for (i = 0; i < 8; i++) printf("%02X", guid[i]);
  printf("\\n");
}
"""
PRINTING_MAIN = "void show(void);\nint main(void) { show(); return 0; }\n"


def printed_guid(program):
    """The CODE_GUID line an example program prints, as 16 hex digits."""
    _, output = run([program])
    match = re.search(r"^CODE_GUID ([0-9A-F]{16})$", output, re.M)
    if not match:
        raise AssertionError(f"{program} printed no CODE_GUID:\n{output}")
    return match.group(1)


def object_times(root):
    """Modification times (ns) of every object file under |root|, keyed by
    the path relative to |root| with forward slashes."""
    times = {}
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith((".o", ".obj")):
                path = os.path.join(folder, name)
                times[os.path.relpath(path, root).replace(os.sep, "/")] = os.stat(path).st_mtime_ns
    return times


def rewritten(before, after):
    """The objects that a build rewrote (or created) between two snapshots."""
    return {path for path, t in after.items() if before.get(path) != t}


def install(prefix):
    """Installs the build under test into |prefix|."""
    run([options.cmake, "--install", options.build_dir, "--prefix", prefix])


def add_build_arguments(parser):
    """The options every test that builds a project with CMake takes."""
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True, help="the build of Vestrel under test")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cxx", required=True)


def remove(path):
    """Removes a file or a whole directory, if there is one."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


MARK_MAGIC = b"\xffVESTREL-MARK/1\n"
MARK_KEYS = ("guid", "time", "time_int", "user", "target", "config", "revision", "dirty")


def marks(path):
    """Every well-formed Vestrel mark in the file's bytes, in order, as dicts
    of text (the format the mark's reader takes: the magic, then each key's
    "key=value" line in order, then "end" and a NUL)."""
    with open(path, "rb") as f:
        data = f.read()
    found = []
    at = data.find(MARK_MAGIC)
    while at >= 0:
        rest = data[at + len(MARK_MAGIC):]
        fields = {}
        for key in MARK_KEYS:
            line, sep, rest = rest.partition(b"\n")
            if not sep or not line.startswith(key.encode() + b"=") or b"\0" in line:
                break
            fields[key] = line[len(key) + 1:].decode("utf-8", "replace")
        else:
            if rest.startswith(b"end\n\0"):
                found.append(fields)
        at = data.find(MARK_MAGIC, at + 1)
    return found


def ledger(directory):
    """The records of <directory>/ledger.jsonl, each checked to be one whole
    line under 4096 bytes holding one JSON object."""
    path = os.path.join(directory, "ledger.jsonl")
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        raise AssertionError(f"{path} ends in a torn line: {data[-200:]!r}")
    records = []
    for line in data.splitlines(keepends=True):
        if len(line) >= 4096:
            raise AssertionError(f"a record of {len(line)} bytes in {path}")
        records.append(json.loads(line))
    return records


def git_commit(folder):
    """Makes |folder| a git work tree with everything in it committed; the
    revision, HEAD's full hash."""
    git = ["git", "-C", folder, "-c", "user.name=t", "-c", "user.email=t@example.org"]
    run([*git, "init", "-q"])
    run([*git, "add", "."])
    run([*git, "commit", "-q", "-m", "one"])
    return run([*git, "rev-parse", "HEAD"])[1].strip()


_id_json_validator = None


def check_id_json(test, text):
    """Every line of |text|, the standard output of vestrel-id --json (or
    list --json), is valid under doc/vestrel-id.schema.json; returns them
    parsed. Without python3-jsonschema the calling test is skipped, saying
    so."""
    global _id_json_validator
    if _id_json_validator is None:
        try:
            import jsonschema
        except ImportError:
            test.skipTest("python3-jsonschema is not installed: the --json output cannot be checked")
        with open(os.path.join(options.source_dir, "doc", "vestrel-id.schema.json")) as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        _id_json_validator = jsonschema.Draft202012Validator(schema)
    parsed = []
    for line in text.splitlines():
        value = json.loads(line)
        errors = [e.message for e in _id_json_validator.iter_errors(value)]
        test.assertEqual(errors, [], f"not valid under doc/vestrel-id.schema.json: {line}")
        parsed.append(value)
    return parsed


def iso_time(time_int):
    """A header's or mark's time_int ("0x...") as vestrel-id shows it:
    ISO 8601 in UTC."""
    import datetime
    moment = datetime.datetime.fromtimestamp(int(time_int, 16), datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def summary(value):
    """A value as the one-line summary shows it: as shown(), and quoted when
    it holds a space or a quote."""
    text = shown(value)
    if value != "" and (" " in text or '"' in text):
        return '"' + text.replace('"', '\\"') + '"'
    return text


def shown(value):
    """A value as vestrel-id prints it: "-" for an empty one, control bytes
    and backslashes escaped as in JSON, quotes as they are."""
    if value == "":
        return "-"
    if not isinstance(value, str):
        return json.dumps(value)
    out = ""
    for c in value:
        if c in "\\\n\t":
            out += {"\\": "\\\\", "\n": "\\n", "\t": "\\t"}[c]
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out += f"\\u{ord(c):04x}"
        else:
            out += c
    return out


def check_identified(test, vestrel_id, program, ledger_dir, header, target, config, revision, dirty):
    """A copy of |program|, stripped, in a directory of its own, is
    identified by |vestrel_id| with the |ledger_dir| directory: exit status 0, its
    mark's line (the GUID, time and user of |header|, the target,
    configuration, revision and dirty state) and its one record, made on
    this host with the same values, and where the record was read."""
    work = tempfile.TemporaryDirectory(prefix="shipped ")
    test.addCleanup(work.cleanup)
    name = os.path.basename(program)
    shutil.copy(program, os.path.join(work.name, name))
    run(["strip", name], cwd=work.name)
    fields = read_header(header)
    guid = fields["guid"].lower()
    [record] = [r for r in ledger(ledger_dir) if r["guid"] == guid]
    test.assertEqual((record["target"], record["config"], record["revision"], record["dirty"], record["host"]),
                     (target, config, revision, dirty, socket.gethostname()))
    expected = (f"{name}: guid {guid} target {summary(target)} config {summary(config)} "
                f"revision {summary(revision)}{' (dirty)' if dirty == '1' else ''} "
                f"built {iso_time('0x' + fields['stamp'])} by {summary(fields['user'])}\n")
    expected += "".join(f"  {key}: {shown(value)}\n" for key, value in record.items())
    expected += f"  from {shown(os.path.join(ledger_dir, 'ledger.jsonl'))}\n"
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work.name, "cache"))
    env.pop("VESTREL_LEDGER", None)
    proc = run_bounded([vestrel_id, "--ledger", ledger_dir, name], QUICK_TIMEOUT, cwd=work.name, env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    test.assertEqual((proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")),
                     (0, expected, ""), f"vestrel-id --ledger {ledger_dir} {name}")
