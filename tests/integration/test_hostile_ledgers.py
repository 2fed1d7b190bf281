"""vestrel-id against inputs nobody vouches for: files of many marks, ledgers
of many records for one GUID, torn and nested records, servers that refuse,
fail or never answer, broken git refs, records the file contradicts. One
table: each row runs vestrel-id under a bounded time (a hang fails the row)
and checks the exact status and what was said."""

import http.server
import os
import re
import socket
import struct
import subprocess
import threading
import unittest

import support
from support import options
from test_vestrel_id import CONFLICT, ERROR, FOUND, NO_RECORD, NOTHING, mark, record

MISMATCH = 5
GUID_A = "8a3f00c15e7209d4"
GUID_B = "17b2e4c0ffee0042"
# Every run is given this long: far more than a sound run needs, far less
# than the quadratic or per-GUID-timeout faults take.
TIMEOUT = 30


def fnv1a(data):
    """The 64-bit FNV-1a hash vestrel-id names and checks its index by."""
    h = 0xcbf29ce484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


class CountingHandler(http.server.BaseHTTPRequestHandler):
    """Answers every GET with the server's status; counts the paths asked."""

    def do_GET(self):
        self.server.paths.append(self.path)
        body = self.server.bodies.get(self.path.rsplit("/", 1)[-1], b"")
        status = 200 if body else self.server.status
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class HostileTest(unittest.TestCase):
    def setUp(self):
        self.work = support.scratch_dir(self.addCleanup)
        self.env = dict(os.environ)
        self.env.pop("VESTREL_LEDGER", None)
        self.env["XDG_CACHE_HOME"] = self.path("cache")

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return path

    def ledger(self, name, lines="", records=None):
        self.write(f"{name}/ledger.jsonl", lines)
        for guid, line in (records or {}).items():
            self.write(f"{name}/records/{guid}.json", line)
        return self.path(name)

    def run_id(self, *args, env=None):
        proc = subprocess.run([options.vestrel_id, *args], cwd=self.work, env=env or self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=TIMEOUT)
        return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")

    def git(self, *args, cwd, data=None):
        env = dict(self.env, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_NAME="t",
                   GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@t")
        return subprocess.run(["git", *args], cwd=cwd, env=env, input=data, stdout=subprocess.PIPE, check=True,
                              timeout=TIMEOUT).stdout.decode().strip()

    # Servers -------------------------------------------------------------

    def serve(self, status, bodies=None):
        """An HTTP server answering |status| (or 200 with bodies[guid])."""
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), CountingHandler)
        server.status, server.paths, server.bodies = status, [], bodies or {}
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return server, f"http://127.0.0.1:{server.server_address[1]}/records"

    def silent(self):
        """Accepts connections, counts them and never answers."""
        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        sock.listen(64)
        accepted = []

        def accept():
            while True:
                try:
                    accepted.append(sock.accept()[0])
                except OSError:
                    return
        threading.Thread(target=accept, daemon=True).start()

        def close():
            sock.close()
            for conn in accepted:
                conn.close()
        self.addCleanup(close)
        return accepted, f"http://127.0.0.1:{sock.getsockname()[1]}/records"

    def refused(self):
        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
        sock.close()
        return f"http://127.0.0.1:{port}/records"

    def many_marks(self, count, same_guid_twice=False):
        name = f"marks-{count}"
        data = b"".join(mark(f"{i + 1:016x}") for i in range(count))
        return self.write(name, b"\x7fELF" + data)

    # The rows ------------------------------------------------------------

    def row_100000_marks(self):
        path = self.many_marks(100000)
        status, out, err = self.run_id(path)
        lines = out.splitlines()
        self.assertEqual((status, len(lines), err), (FOUND, 100000, ""))
        self.assertIn(f" guid 00000000000186a0 target app ", lines[-1])

    def row_60000_records_for_one_guid(self):
        lines = "".join(record(GUID_A, host=f"h{i}") for i in range(60000))
        ledger = self.ledger("big", lines)
        status, out, err = self.run_id("--ledger", ledger, GUID_A)
        self.assertEqual((status, err), (CONFLICT, ""))
        self.assertEqual(out.splitlines()[1], "  conflict: 60000 different records")

    def row_http_refused(self):
        url = self.refused()
        status, out, err = self.run_id("--ledger", url, GUID_A)
        self.assertEqual((status, out), (ERROR, f"guid {GUID_A}: no record in the ledgers that could be read\n"))
        self.assertTrue(err.startswith(f"vestrel-id: {url}/{GUID_A}: Couldn't connect to server"), err)

    def row_http_never_answers_with_no_cache(self):
        # HOME a file: no cache can be made, even by root. 30 marks, one
        # attempt, one timeout; every GUID says the server was passed over.
        accepted, url = self.silent()
        env = dict(self.env, HOME=self.write("home-is-a-file", ""))
        del env["XDG_CACHE_HOME"]
        path = self.many_marks(30)
        status, out, err = self.run_id("--ledger", url, path, env=env)
        self.assertEqual(status, ERROR)
        self.assertEqual(len(accepted), 1)
        lines = err.splitlines()
        self.assertEqual(len(lines), 30, err)
        self.assertTrue(lines[0].startswith(f"vestrel-id: {url}/0000000000000001: Timeout was reached"), err)
        self.assertRegex(lines[1], f"^vestrel-id: {re.escape(url)}: skipped, server down since "
                                   r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$")
        self.assertEqual(out.count("  no record in the ledgers that could be read\n"), 30)
        self.assertFalse(os.path.exists(self.path("home-is-a-file", ".cache")))

    def row_http_500_remembered_under_the_base(self):
        server, url = self.serve(500)
        status, _, err = self.run_id("--ledger", url + "//", GUID_A)
        self.assertEqual((status, server.paths), (ERROR, [f"/records/{GUID_A}"]))
        self.assertEqual(err, f"vestrel-id: {url}/{GUID_A}: HTTP status 500 (not asked again for 10 minutes)\n")
        # The next run, another GUID: the server is not asked, and says so.
        status, _, err = self.run_id("--ledger", url, GUID_B)
        self.assertEqual((status, len(server.paths)), (ERROR, 1))
        self.assertRegex(err, f"^vestrel-id: {re.escape(url)}: skipped, server down since .* UTC\n$")
        # Another ledger that answers decides.
        local = self.ledger("local", record(GUID_B))
        self.assertEqual(self.run_id("--ledger", url, "--ledger", local, GUID_B)[0], FOUND)

    def row_http_404_and_410_are_misses(self):
        for code in (404, 410):
            server, url = self.serve(code)
            self.write(f"app-{code}", b"\x7fELF" + mark(GUID_A))
            self.assertEqual(self.run_id("--ledger", url, GUID_B),
                             (NOTHING, f"guid {GUID_B}: no record in the ledgers\n", ""))
            status, _, err = self.run_id("--ledger", url, self.path(f"app-{code}"))
            self.assertEqual((status, err), (NO_RECORD, ""))
            # Remembered: not asked again.
            self.assertEqual(self.run_id("--ledger", url, GUID_B)[0], NOTHING)
            self.assertEqual(server.paths, [f"/records/{GUID_B}", f"/records/{GUID_A}"], code)

    def row_http_record_says_where_it_came_from(self):
        server, url = self.serve(404, {GUID_A: record(GUID_A).encode()})
        status, out, _ = self.run_id("--ledger", url + "/", GUID_A)
        self.assertEqual((status, out.splitlines()[-1]), (FOUND, f"  from {url}/{GUID_A}"))

    def make_repository(self):
        repo = self.path("repo.git")
        self.git("init", "--quiet", "--bare", repo, cwd=self.work)
        return repo

    def ref(self, repo, builder, text, name="ledger.jsonl"):
        blob = self.git("hash-object", "-w", "--stdin", cwd=repo, data=text.encode())
        tree = self.git("mktree", cwd=repo, data=f"100644 blob {blob}\t{name}\n".encode())
        commit = self.git("commit-tree", tree, "-m", builder, cwd=repo)
        self.git("update-ref", f"refs/vestrel-ledger/{builder}", commit, cwd=repo)
        return blob

    def row_git_broken_refs_among_good_ones(self):
        repo = self.make_repository()
        self.ref(repo, "a", record(GUID_A, host="a"))
        self.ref(repo, "b-no-ledger", record(GUID_A), name="other.jsonl")
        blob = self.ref(repo, "c", record(GUID_B, host="c"))
        self.git("update-ref", "refs/vestrel-ledger/d-blob", blob, cwd=repo)
        status, out, err = self.run_id("--ledger", "git:" + repo, GUID_A)
        self.assertEqual((status, out.splitlines()[-1]), (FOUND, f"  from git:{repo} refs/vestrel-ledger/a"))
        self.assertEqual(err, f"vestrel-id: git:{repo} refs/vestrel-ledger/b-no-ledger: its tree holds no "
                              "ledger.jsonl (skipped)\n"
                              f"vestrel-id: git:{repo} refs/vestrel-ledger/d-blob: a blob, not a commit "
                              "(skipped)\n")
        self.assertEqual(self.run_id("--ledger", "git:" + repo, GUID_B)[0], FOUND)

    def row_git_two_refs_one_guid(self):
        repo = self.make_repository()
        self.ref(repo, "a", record(GUID_A, host="a"))
        self.ref(repo, "b", record(GUID_A, host="b"))
        status, out, err = self.run_id("--ledger", "git:" + repo, GUID_A)
        self.assertEqual((status, err), (CONFLICT, ""))
        self.assertEqual([line for line in out.splitlines() if "from" in line or "host" in line],
                         ["    host: a", f"    from git:{repo} refs/vestrel-ledger/a",
                          "    host: b", f"    from git:{repo} refs/vestrel-ledger/b"])

    def row_record_contradicts_mark_and_file(self):
        app = b"\x7fELF" + mark(GUID_A, target="app", config="Release", user="alice")
        path = self.write("app", app)
        import hashlib
        cases = [
            ({}, FOUND, []),
            ({"size": len(app), "sha256": hashlib.sha256(app).hexdigest()}, FOUND, []),
            ({"size": len(app) + 1, "sha256": "00" * 32}, FOUND, []),  # a stripped copy: no contradiction
            ({"target": "tool", "config": "Debug", "user": "mallory"}, MISMATCH,
             ['  mismatch target: "tool" in the record, "app" in the mark',
              '  mismatch config: "Debug" in the record, "Release" in the mark',
              '  mismatch user: "mallory" in the record, "alice" in the mark']),
            ({"size": len(app), "sha256": "00" * 32}, MISMATCH,
             [f'  mismatch sha256: "{"00" * 32}" in the record, "{hashlib.sha256(app).hexdigest()}" of the file']),
        ]
        for fields, want, lines in cases:
            ledger = self.ledger("checked", record(GUID_A, **fields))
            status, out, err = self.run_id("--ledger", ledger, path)
            self.assertEqual((status, [l for l in out.splitlines() if "mismatch" in l], err), (want, lines, ""),
                             fields)

    def row_two_marks_one_guid(self):
        path = self.write("two", b"\x7fELF" + mark(GUID_A, target="one") + b"\0" + mark(GUID_A, target="two"))
        status, out, err = self.run_id(path)
        self.assertEqual((status, err), (CONFLICT, ""))
        self.assertEqual(out.count("  conflict: the file holds different marks of this GUID\n"), 2)
        # The same mark twice is one identity.
        path = self.write("same", b"\x7fELF" + mark(GUID_A) + b"\0" + mark(GUID_A))
        self.assertEqual(self.run_id(path)[0], FOUND)

    def row_nested_guid_key(self):
        line = record(GUID_A).replace('{"v":1,', '{"v":1,"origin":{"guid":"' + GUID_B + '"},', 1)
        ledger = self.ledger("nested", line + record(GUID_B, host="other"))
        status, out, _ = self.run_id("--ledger", ledger, GUID_A)
        self.assertEqual(status, FOUND)
        self.assertIn(f'  origin: {{"guid":"{GUID_B}"}}\n', out)
        self.assertEqual(self.run_id("--ledger", ledger, GUID_B)[0], FOUND)

    def row_torn_ledger_lines(self):
        torn = record(GUID_B)[:40]
        ledger = self.ledger("torn", torn + record(GUID_A) + record(GUID_B, host="later") + torn)
        status, out, err = self.run_id("--ledger", ledger, GUID_B)
        self.assertEqual((status, out.splitlines()[6]), (FOUND, "  host: later"))
        end = len(torn) + len(record(GUID_A)) + len(record(GUID_B, host="later"))
        self.assertEqual(err, f"vestrel-id: {ledger}/ledger.jsonl: a torn record at byte 0 skipped "
                              "(not one whole record)\n"
                              f"vestrel-id: {ledger}/ledger.jsonl: a torn record at byte {end} skipped "
                              "(no line end)\n")

    def row_stale_index_of_a_ledger_rewritten_to_its_length(self):
        lines = "".join(record(f"{i:016x}") for i in range(1, 2001))
        ledger = self.ledger("indexed", lines)
        self.assertEqual(self.run_id("--ledger", ledger, "0000000000000001")[0], FOUND)
        self.assertTrue(os.listdir(self.path("cache", "vestrel")))
        # A record in the middle now names another GUID; nothing else moved.
        with open(os.path.join(ledger, "ledger.jsonl"), "r+") as f:
            f.write(lines.replace('"guid":"00000000000003e8"', f'"guid":"{GUID_A}"'))
        self.assertEqual(self.run_id("--ledger", ledger, GUID_A)[0], FOUND)
        # The last record rewritten, and a record appended since.
        lines = lines.replace('"guid":"00000000000003e8"', f'"guid":"{GUID_A}"')
        with open(os.path.join(ledger, "ledger.jsonl"), "w") as f:
            f.write(lines.replace('"guid":"00000000000007d0"', f'"guid":"{GUID_B}"') + record("0000000000000fff"))
        self.assertEqual(self.run_id("--ledger", ledger, GUID_B)[0], FOUND)

    def row_no_cache_directory_no_index(self):
        lines = "".join(record(f"{i:016x}") for i in range(1, 2001))
        ledger = self.ledger("uncached", lines)
        env = {k: v for k, v in self.env.items() if k not in ("HOME", "XDG_CACHE_HOME")}
        before = set(os.listdir("/"))
        self.assertEqual(self.run_id("--ledger", ledger, "00000000000007d0", env=env)[0], FOUND)
        self.assertEqual(set(os.listdir("/")), before)
        # With no cache directory an index's name would start at the root:
        # one planted there, saying the ledger holds nothing, is not read.
        if os.geteuid() != 0:
            print("\n  no_cache_directory_no_index: the planted index needs root; skipped that part")
            return
        path = os.path.realpath(os.path.join(ledger, "ledger.jsonl"))
        planted = "/index-%016x" % fnv1a(path.encode())
        st = os.stat(path)
        data = lines.encode()
        index = b"VSTLIDX2" + struct.pack("<6Q", st.st_dev, st.st_ino, len(data),
                                          fnv1a(data[max(0, len(data) - 4096):]), 0, st.st_mtime_ns)
        with open(planted, "xb") as f:
            f.write(index)
        self.addCleanup(os.remove, planted)
        self.assertEqual(self.run_id("--ledger", ledger, "00000000000007d0", env=env)[0], FOUND)

    def row_raw_guid_from_a_record_file(self):
        ledger = self.ledger("per-record", "", {GUID_A: record(GUID_A)})
        path = self.write("core", b"\1" * 5 + bytes.fromhex(GUID_A))
        status, out, _ = self.run_id("--ledger", ledger, path)
        self.assertEqual((status, out.splitlines()[0]),
                         (FOUND, f"{path}: guid {GUID_A} (no mark: the GUID's bytes at offset 5)"))

    def row_empty_ledger_variable(self):
        env = dict(self.env, VESTREL_LEDGER="")
        self.assertEqual(self.run_id(GUID_A, env=env),
                         (ERROR, "", f"vestrel-id: {GUID_A}: a GUID is looked up in a ledger: give --ledger\n"))

    def row_push_of_torn_and_conflicting_lines(self):
        repo = self.make_repository()
        self.ref(repo, "ci", record(GUID_B, host="first"))
        torn = record(GUID_A)[:50]
        builder = self.path("builder")
        self.git("init", "--quiet", builder, cwd=self.work)
        self.ledger("builder/local", record(GUID_A) + torn + "\n" + record(GUID_B, host="second") + torn)
        proc = subprocess.run([options.vestrel_id, "push", "--ledger", "local", "--builder", "ci", "--remote", repo],
                              cwd=builder, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=TIMEOUT)
        err = proc.stderr.decode()
        self.assertEqual((proc.returncode, proc.stdout.decode()),
                         (FOUND, f"vestrel-id: pushed 2 record(s) to {repo} refs/vestrel-ledger/ci\n"))
        start = len(record(GUID_A))
        end = start + len(torn) + 1 + len(record(GUID_B, host="second"))
        self.assertEqual(err, f"vestrel-id: push: local/ledger.jsonl: a torn record at byte {start} skipped "
                              "(not one whole record)\n"
                              f"vestrel-id: push: local/ledger.jsonl: a torn record at byte {end} skipped "
                              "(no line end)\n"
                              f"vestrel-id: push: {GUID_B}: differs from the record refs/vestrel-ledger/ci "
                              "holds: a conflict for every lookup\n")
        self.assertEqual(self.git("cat-file", "blob", "refs/vestrel-ledger/ci:ledger.jsonl", cwd=repo) + "\n",
                         record(GUID_B, host="first") + record(GUID_A) + record(GUID_B, host="second"))

    def test_hostile_inputs(self):
        _, _, err = self.run_id("--ledger", "http://127.0.0.1:1/", GUID_A)
        http = "built without HTTP support" not in err
        if not http:
            print(f"\n  HTTP rows skipped: {err.strip()}")
        rows = sorted(name for name in dir(self) if name.startswith("row_"))
        for name in rows:
            if name.startswith("row_http") and not http:
                continue
            with self.subTest(name[4:]):
                # Each row in a directory and cache of its own.
                self.setUp()
                getattr(self, name)()


def add_arguments(parser):
    support.add_build_arguments(parser)
    parser.add_argument("--vestrel-id", required=True)


if __name__ == "__main__":
    support.main(add_arguments)
