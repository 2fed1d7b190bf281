"""vestrel-id for people: the front door (--help, --version, usage errors),
the conveniences (a directory walked, a GUID prefix, standard input, several
ledgers in VESTREL_LEDGER, the build tree's own ledger, --guid), `list` and
`publish`, and the published page in a real browser: headless Chromium
loads it from a local server, a GUID prefix is typed into its filter and one
row is left. Standard output is compared byte for byte; every --json output
is checked against doc/vestrel-id.schema.json."""

import base64
import http.server
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

import support
import test_vestrel_id as base
from support import options
from test_vestrel_id import (CONFLICT, ERROR, FOUND, GUID_A, GUID_B, GUID_C, NOTHING, TIME_ISO, mark, mark_line,
                             record, record_text)

AMBIGUOUS = 6
GUID_A2 = "8a3f00ff00000001"  # shares its first six digits with GUID_A
USAGE = "usage: vestrel-id [--json | --guid] [--ledger DIR|URL|git:REPO]... FILE|DIR|GUID|PREFIX|BUILD-ID|-...\n"


class FrontDoorTest(base.VestrelIdTest):
    def test_help_version_and_usage_errors(self):
        try_help = "Try 'vestrel-id --help'.\n"
        cases = [
            (["--help"], 0, "usage", ""),
            (["-h"], 0, "usage", ""),
            (["list", "--help"], 0, "usage", ""),
            (["publish", "-h"], 0, "usage", ""),
            (["push", "--help"], 0, "usage", ""),
            (["--version"], 0, f"vestrel-id {options.version}\n", ""),
            (["--foo"], ERROR, "", "vestrel-id: unknown option --foo\n" + try_help),
            (["--foo", "--help"], ERROR, "", "vestrel-id: unknown option --foo\n" + try_help),
            ([], ERROR, "", "vestrel-id: missing FILE, DIR or GUID to look up\n" + try_help),
            (["--guid", "--json", "app"], ERROR, "", "vestrel-id: --guid and --json do not go together\n" + try_help),
            (["list", "--guid"], ERROR, "", "vestrel-id: unknown option --guid\n" + try_help),
            (["list", "--since", "soon"], ERROR, "",
             "vestrel-id: --since: not a time: soon (YYYY-MM-DD, YYYY-MM-DDThh:mm:ssZ or @SECONDS)\n" + try_help),
            (["publish", "led"], ERROR, "", "vestrel-id: publish: missing LEDGER or OUTDIR\n" + try_help),
            (["push", "--frob"], ERROR, "", "vestrel-id: push: unknown option --frob\n" + try_help),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                cwd = tempfile.mkdtemp(dir=self.work)
                got = self.vid(*args, cwd=cwd)
                if out == "usage":
                    self.assertEqual((got[0], got[2]), (status, err))
                    self.assertTrue(got[1].startswith(USAGE), got[1])
                    self.assertIn("\n       vestrel-id list ", got[1])
                else:
                    self.assertEqual(got, (status, out, err))
                self.assertEqual(os.listdir(cwd), [], "a help word wrote a file")


class ConveniencesTest(base.VestrelIdTest):
    """A build tree with its ledger, files in it and outside it."""

    def setUp(self):
        super().setUp()
        self.ledger("tree/vestrel-ledger", record(GUID_A) + record(GUID_A2, target="other"),
                    {GUID_B: record(GUID_B, target="lib")})
        self.elf_like("tree/bin/app", mark(GUID_A))
        self.elf_like("tree/bin/sub/lib.so", mark(GUID_B, target="lib"))
        self.write("tree/bin/plain", b"\x7fELF no mark")
        os.symlink("app", self.path("tree/bin/zz link"))
        os.symlink("../bin", self.path("tree/bin/sub/loop"))
        self.write("tree/empty/readme", b"nothing")
        self.elf_like("loose/app", mark(GUID_A))
        self.ledger("first", record(GUID_A))
        self.ledger("second", record(GUID_B, target="lib"))
        self.elf_like("both", mark(GUID_A), mark(GUID_B, target="lib"))
        self.elf_like("abcdef12", mark(GUID_C, target="named"))
        with open(self.path("tree/bin/app"), "rb") as f:
            self.app_bytes = f.read()

    def test_conveniences(self):
        ledger = ["--ledger", "tree/vestrel-ledger"]
        tree = self.path("tree/vestrel-ledger")
        app = mark_line("tree/bin/app", GUID_A) + record_text(GUID_A, source=f"{tree}/ledger.jsonl")
        lib = mark_line("tree/bin/sub/lib.so", GUID_B, target="lib") + record_text(
            GUID_B, target="lib", source=f"{tree}/records/{GUID_B}.json")
        cases = [
            # name, arguments, environment, working directory, standard input, (status, out, err)
            ("a directory is walked: marked files only, no links followed", ["tree/bin"], {}, None, None,
             (FOUND, app + lib, "")),
            ("a walk that finds no mark", ["tree/empty"], {}, None, None,
             (NOTHING, "tree/empty: no file with a mark\n", "")),
            ("the build tree's own ledger", ["tree/bin/app"], {}, None, None, (FOUND, app, "")),
            ("from inside the tree", ["sub/lib.so"], {}, "tree/bin", None,
             (FOUND, mark_line("sub/lib.so", GUID_B, target="lib") + record_text(GUID_B, target="lib", source=f"{tree}/records/{GUID_B}.json"), "")),
            ("no ledger above the file: the mark alone", ["loose/app"], {}, None, None,
             (FOUND, mark_line("loose/app", GUID_A), "")),
            ("VESTREL_LEDGER names several", ["both"], {"VESTREL_LEDGER": " first  second "}, None, None,
             (FOUND, mark_line("both", GUID_A) + record_text(GUID_A, source="first/ledger.jsonl") +
              mark_line("both", GUID_B, target="lib") + record_text(GUID_B, target="lib", source="second/ledger.jsonl"), "")),
            ("VESTREL_LEDGER wins over the tree's", ["tree/bin/app"], {"VESTREL_LEDGER": "second"}, None, None,
             (3, mark_line("tree/bin/app", GUID_A) + "  no record in the ledgers\n", "")),
            ("standard input, the ledger found from here", ["-"], {}, "tree", self.app_bytes,
             (FOUND, mark_line("-", GUID_A) + record_text(GUID_A, source=f"{tree}/ledger.jsonl"), "")),
            ("a unique prefix", [*ledger, "17b2e4"], {}, None, None,
             (FOUND, f"guid {GUID_B}\n" + record_text(GUID_B, target="lib", source=f"tree/vestrel-ledger/records/{GUID_B}.json"), "")),
            ("a prefix in capitals", [*ledger, "17B2E4C0"], {}, None, None,
             (FOUND, f"guid {GUID_B}\n" + record_text(GUID_B, target="lib", source=f"tree/vestrel-ledger/records/{GUID_B}.json"), "")),
            ("an ambiguous prefix lists the candidates", [*ledger, "8a3f00"], {}, None, None,
             (AMBIGUOUS, f"guid prefix 8a3f00: ambiguous, 2 GUIDs start with it:\n  {GUID_A}\n  {GUID_A2}\n", "")),
            ("a longer prefix settles it", [*ledger, "8a3f00c"], {}, None, None,
             (FOUND, f"guid {GUID_A}\n" + record_text(GUID_A, source="tree/vestrel-ledger/ledger.jsonl"), "")),
            ("a prefix no GUID has", [*ledger, "abcdef"], {}, None, None,
             (NOTHING, "guid prefix abcdef: no GUID the ledgers know starts with it\n", "")),
            ("a file named like a prefix is a file", [*ledger, "abcdef12"], {}, None, None,
             (3, mark_line("abcdef12", GUID_C, target="named") + "  no record in the ledgers\n", "")),
            ("five digits are no prefix", [*ledger, "8a3f0"], {}, None, None,
             (ERROR, "", "vestrel-id: 8a3f0: No such file or directory\n")),
            ("a prefix needs a ledger", ["17b2e4"], {}, None, None,
             (ERROR, "", "vestrel-id: 17b2e4: a GUID is looked up in a ledger: give --ledger\n")),
            ("--guid: the GUIDs alone", ["--guid", "tree/bin", "both"], {}, None, None,
             (FOUND, f"{GUID_A}\n{GUID_B}\n{GUID_A}\n{GUID_B}\n", "")),
            ("--guid of a prefix", ["--guid", *ledger, "17b2e4"], {}, None, None, (FOUND, f"{GUID_B}\n", "")),
            ("--guid of standard input", ["--guid", "-"], {}, None, self.app_bytes, (FOUND, f"{GUID_A}\n", "")),
        ]
        for name, args, env, cwd, stdin, expected in cases:
            with self.subTest(name):
                got = self.vid(*args, env=dict(self.env, **env), cwd=self.path(cwd) if cwd else None, stdin=stdin)
                self.assertEqual(got, expected)

    def test_json_of_a_walk_and_a_prefix(self):
        status, out, err = self.vid("--json", "tree")
        reports = support.check_id_json(self, out)
        self.assertEqual([(r["file"], r["status"]) for r in reports],
                         [("tree/bin/app", "found"), ("tree/bin/sub/lib.so", "found")])
        self.assertEqual((status, err), (FOUND, ""))
        status, out, _ = self.vid("--json", "--ledger", "tree/vestrel-ledger", "8a3f00", "abcdef", "17b2e4")
        self.assertEqual([(r.get("prefix", r.get("guid")), r["status"]) for r in support.check_id_json(self, out)],
                         [("8a3f00", "ambiguous"), ("abcdef", "nothing"), (GUID_B, "found")])
        self.assertEqual(status, AMBIGUOUS)
        self.assertEqual(support.check_id_json(self, self.vid("--json", "tree/empty")[1]),
                         [{"schema": 1, "file": "tree/empty", "status": "nothing", "identities": []}])

    def test_unreadable_file_in_a_walk_is_an_error(self):
        os.chmod(self.path("tree/bin/plain"), 0)
        self.addCleanup(os.chmod, self.path("tree/bin/plain"), 0o644)
        env = self.env
        cmd = [options.vestrel_id, "tree/bin"]
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                self.skipTest("setpriv not found: cannot drop root to make a file unreadable")
            os.chmod(self.work, 0o755)
            for folder, dirs, files in os.walk(self.work):
                for d in dirs:
                    if not os.path.islink(os.path.join(folder, d)):
                        os.chmod(os.path.join(folder, d), 0o755)
                for f in files:
                    if f != "plain" and not os.path.islink(os.path.join(folder, f)):
                        os.chmod(os.path.join(folder, f), 0o644)
            cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *cmd]
        # A directory that cannot be listed, too.
        self.write("tree/bin/locked/x", b"x")
        os.chmod(self.path("tree/bin/locked"), 0)
        self.addCleanup(os.chmod, self.path("tree/bin/locked"), 0o755)
        for json_too in (False, True):
            proc = subprocess.run(cmd + (["--json"] if json_too else []), cwd=self.work, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            self.assertEqual((proc.returncode, proc.stderr.decode()),
                             (ERROR, "vestrel-id: tree/bin/locked: Permission denied\n"
                                     "vestrel-id: tree/bin/plain: Permission denied\n"))
            if json_too:
                reports = support.check_id_json(self, proc.stdout.decode())
                self.assertEqual([(r["file"], r["status"]) for r in reports],
                                 [("tree/bin/locked", "error"), ("tree/bin/app", "found"), ("tree/bin/plain", "error"),
                                  ("tree/bin/sub/lib.so", "found")])
            else:
                self.assertEqual(proc.stdout.decode().splitlines()[0],
                                 mark_line("tree/bin/app", GUID_A).rstrip("\n"))


class TerminalSafeTest(base.VestrelIdTest):
    def test_hostile_values_reach_the_terminal_escaped(self):
        evil_config = "Rel \x1b[2J\u009b\u202eesael"
        data = mark(GUID_A, config="x", user="eve").replace(b"config=x", b"config=" + evil_config.encode() + b"\x9b")
        self.elf_like("tree/app", data)
        self.ledger("tree/vestrel-ledger", record(GUID_A).replace('"host":"ci-7"', '"host":"h\\u2066ost\\u0007"'))
        status, out, err = self.vid("tree/app")
        # The record contradicts the mark (user, config): flagged, and the
        # mismatch line is escaped as well.
        self.assertEqual((status, err), (5, ""))
        self.assertFalse([c for c in "\x1b\x9b\u009b\u202e\u2066\x07" if c in out], out)
        self.assertEqual(out.splitlines()[0],
                         f'tree/app: guid {GUID_A} target app config "Rel \\u001b[2J\\u009b\\u202eesael\\x9b" '
                         f"revision {base.REVISION} built {TIME_ISO} by eve")
        self.assertIn("  host: h\\u2066ost\\u0007\n", out)
        # --json keeps the values exact.
        [report] = support.check_id_json(self, self.vid("--json", "tree/app")[1])
        self.assertEqual(report["identities"][0]["records"][0]["host"], "h\u2066ost\x07")
        self.assertEqual(report["identities"][0]["mark"]["config"], evil_config + "\ufffd")


class ListPublishTest(base.VestrelIdTest):
    def setUp(self):
        super().setUp()
        self.ledger_dir = self.ledger(
            "tree/vestrel-ledger",
            record(GUID_A, time_int="0x6942a0b4") +
            record(GUID_B, time_int="0x6942b000", target="lib", dirty="1", host="ci 8") +
            record(GUID_C, time_int="0x69420000", target="<b>tool</b>", revision="") +
            record(GUID_A2, time_int="not a time"),
            {GUID_C: record(GUID_C, time_int="0x69420000", target="<b>tool</b>", revision="", host="other")})
        self.lines = {
            GUID_B: f"2025-12-17T13:28:32Z {GUID_B} lib Release {base.REVISION}-dirty \"ci 8\"\n",
            GUID_A: f"{TIME_ISO} {GUID_A} app Release {base.REVISION} ci-7\n",
            GUID_C: f"2025-12-17T00:57:36Z {GUID_C} <b>tool</b> Release - ci-7\n",
            GUID_C + "2": f"2025-12-17T00:57:36Z {GUID_C} <b>tool</b> Release - other\n",
            GUID_A2: f"- {GUID_A2} app Release {base.REVISION} ci-7\n",
        }

    def test_list(self):
        L = self.lines
        cases = [
            ("newest first, a conflict's records both", ["--ledger", self.ledger_dir], None,
             (FOUND, L[GUID_B] + L[GUID_A] + L[GUID_C] + L[GUID_C + "2"] + L[GUID_A2], "")),
            ("the build tree's own ledger", [], "tree",
             (FOUND, L[GUID_B] + L[GUID_A] + L[GUID_C] + L[GUID_C + "2"] + L[GUID_A2], "")),
            ("one target", ["--target", "app"], "tree", (FOUND, L[GUID_A] + L[GUID_A2], "")),
            ("since a time", ["--since", TIME_ISO], "tree", (FOUND, L[GUID_B] + L[GUID_A], "")),
            ("since a day", ["--since", "2025-12-17", "--target", "lib"], "tree", (FOUND, L[GUID_B], "")),
            ("nothing left", ["--target", "none"], "tree", (NOTHING, "", "")),
            ("no ledger", [], None,
             (ERROR, "", "vestrel-id: list: no ledger: give --ledger, set VESTREL_LEDGER, or run it inside a "
                         "build tree\n")),
            ("a ledger that cannot list", ["--ledger", "missing"], None,
             (ERROR, "", "vestrel-id: list: missing: no such ledger directory\n")),
        ]
        for name, args, cwd, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.vid("list", *args, cwd=self.path(cwd) if cwd else None), expected)
        status, out, _ = self.vid("list", "--json", "--ledger", self.ledger_dir, "--target", "lib")
        [build] = support.check_id_json(self, out)
        self.assertEqual((status, build["time_unix"], build["time_iso"], build["record"]),
                         (FOUND, 0x6942b000, "2025-12-17T13:28:32Z", json.loads(record(GUID_B, time_int="0x6942b000",
                                                                                      target="lib", dirty="1",
                                                                                      host="ci 8"))))

    def test_publish_writes_what_the_http_ledger_reads(self):
        status, out, err = self.vid("publish", self.ledger_dir, "site/records/")
        self.assertEqual((status, out, err),
                         (FOUND, f"vestrel-id: published 5 build(s) of {self.ledger_dir} to site/records\n", ""))
        site = self.path("site", "records")
        self.assertEqual(sorted(os.listdir(site)), sorted([GUID_A, GUID_A2, GUID_B, GUID_C, "index.html"]))
        with open(os.path.join(site, GUID_A)) as f:
            self.assertEqual(f.read(), record(GUID_A, time_int="0x6942a0b4"))
        with open(os.path.join(site, GUID_C)) as f:  # a conflict stays one
            self.assertEqual(f.read().splitlines(), [r.rstrip("\n") for r in (
                record(GUID_C, time_int="0x69420000", target="<b>tool</b>", revision=""),
                record(GUID_C, time_int="0x69420000", target="<b>tool</b>", revision="", host="other"))])
        with open(os.path.join(site, "index.html")) as f:
            page = f.read()
        self.assertIn("&lt;b&gt;tool&lt;/b&gt;", page)
        self.assertNotIn("<b>tool", page)
        self.assertLess(page.index(GUID_B), page.index(GUID_A))
        # Published again over itself: the same files, no temporary left.
        self.assertEqual(self.vid("publish", self.ledger_dir, "site/records")[0], FOUND)
        self.assertEqual(len(os.listdir(site)), 5)
        # A directory that cannot be made.
        self.write("file", b"x")
        status, out, err = self.vid("publish", self.ledger_dir, "file/out")
        self.assertEqual((status, out, err), (ERROR, "", "vestrel-id: publish: file/out: Not a directory\n"))
        self.assertEqual(self.vid("publish", "https://example.org/x", "out"),
                         (ERROR, "", "vestrel-id: publish: https://example.org/x: cannot list its builds (give "
                                     "a directory or git: ledger)\n"))

        # What it wrote is what an HTTP ledger reads.
        _, _, probe = self.vid("--ledger", "http://127.0.0.1:1/", "0000000000000001")
        if "built without HTTP support" in probe:
            print(f"\n  not read back over HTTP: {probe.strip()}")
            return
        handler = lambda *a, **k: base.QuietHandler(*a, directory=self.path("site"), **k)  # noqa: E731
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        url = f"http://127.0.0.1:{server.server_address[1]}/records"
        self.assertEqual(self.vid("--ledger", url, GUID_A),
                         (FOUND, f"guid {GUID_A}\n" + record_text(GUID_A, time_int="0x6942a0b4", source=f"{url}/{GUID_A}"), ""))
        self.assertEqual(self.vid("--ledger", url, GUID_C)[0], CONFLICT)


class DevTools:
    """The least of a Chrome DevTools protocol client: one websocket, text
    frames, a command and its answer."""

    def __init__(self, url):
        parts = urllib.parse.urlparse(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=20)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {parts.path} HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\n"
                           f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError(f"DevTools closed the connection: {answer!r}")
            answer += chunk
        head, self.buffer = answer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise AssertionError(f"DevTools refused the websocket: {head!r}")
        self.last_id = 0

    def close(self):
        self.sock.close()

    def _send(self, data, opcode=1):
        n = len(data)
        header = bytearray([0x80 | opcode])
        if n < 126:
            header.append(0x80 | n)
        elif n < 65536:
            header += bytes([0x80 | 126]) + n.to_bytes(2, "big")
        else:
            header += bytes([0x80 | 127]) + n.to_bytes(8, "big")
        mask = os.urandom(4)
        self.sock.sendall(bytes(header) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _take(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise AssertionError("DevTools closed the connection")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def _message(self):
        parts = []
        while True:
            first, second = self._take(2)
            n = second & 0x7F
            if n == 126:
                n = int.from_bytes(self._take(2), "big")
            elif n == 127:
                n = int.from_bytes(self._take(8), "big")
            mask = self._take(4) if second & 0x80 else None
            payload = self._take(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 8:
                raise AssertionError("DevTools closed the websocket")
            if opcode == 9:
                self._send(payload, opcode=10)
                continue
            if opcode in (0, 1, 2):
                parts.append(payload)
                if first & 0x80:
                    return json.loads(b"".join(parts))

    def call(self, method, **params):
        self.last_id += 1
        self._send(json.dumps({"id": self.last_id, "method": method, "params": params}).encode())
        while True:
            message = self._message()
            if message.get("id") == self.last_id:
                if "error" in message:
                    raise AssertionError(f"{method}: {message['error']}")
                return message["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise AssertionError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")


class BrowserTest(base.VestrelIdTest):
    """The published page in headless Chromium, served by a static server."""

    def chromium(self):
        for name in ("chromium", "chromium-browser", "google-chrome"):
            if shutil.which(name):
                return shutil.which(name)
        self.skipTest("chromium is not installed: the published page is not tried in a browser")

    def test_typing_a_guid_prefix_leaves_one_row(self):
        browser = self.chromium()
        self.ledger("led", "".join(record(f"{i:04x}{GUID_A[4:]}", time_int=f"0x6942{i:04x}", target=f"t{i}")
                                   for i in range(1, 13)) + record(GUID_B, target="lib"))
        self.assertEqual(self.vid("publish", "led", "site")[0], FOUND)
        server = subprocess.Popen(["python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                   self.path("site"), "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(server.stdout.close)
        self.addCleanup(server.wait, timeout=10)
        self.addCleanup(server.terminate)
        line = server.stdout.readline().decode()  # "Serving HTTP on 127.0.0.1 port N (...)"
        port = int(line.split(" port ")[1].split()[0])
        profile = tempfile.mkdtemp(prefix="chromium ", dir=self.work)
        chrome_log = open(os.path.join(self.work, "chromium.log"), "wb")
        self.addCleanup(chrome_log.close)
        chrome = subprocess.Popen([browser, "--headless", "--no-sandbox", "--disable-gpu",
                                   "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
                                   f"--user-data-dir={profile}", "--remote-debugging-port=0",
                                   "--window-size=1100,700", "about:blank"],
                                  stdout=subprocess.DEVNULL, stderr=chrome_log, env=dict(self.env, HOME=profile))
        self.addCleanup(lambda: chrome.poll() is None and (chrome.kill(), chrome.wait(timeout=10)))
        active = os.path.join(profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while not os.path.exists(active) or os.path.getsize(active) == 0:
            if chrome.poll() is not None or time.monotonic() > deadline:
                with open(chrome_log.name, "rb") as log:
                    self.fail(f"chromium did not start: {log.read().decode(errors='replace')[-2000:]}")
            time.sleep(0.05)
        with open(active) as f:
            debug_port = int(f.readline())
        with urllib.request.urlopen(f"http://127.0.0.1:{debug_port}/json/list", timeout=20) as answer:
            [page] = [t for t in json.load(answer) if t["type"] == "page"]
        tools = DevTools(page["webSocketDebuggerUrl"])
        self.addCleanup(tools.close)

        tools.call("Page.navigate", url=f"http://127.0.0.1:{port}/index.html")
        while tools.evaluate("document.readyState === 'complete' && !!document.getElementById('filter')") is not True:
            if time.monotonic() > deadline:
                self.fail("the page did not load")
            time.sleep(0.05)
        visible = "Array.from(document.querySelectorAll('#builds tr')).filter(r => !r.hidden).map(r => r.dataset.guid)"
        self.assertEqual(len(tools.evaluate(visible)), 13)
        self.assertEqual(tools.evaluate("document.getElementById('shown').textContent"), "13 of 13 builds")
        # Typed as a person would, a key at a time, into the focused box.
        tools.evaluate("document.getElementById('filter').focus()")
        typed = "000c00"  # the first six digits of build 12's GUID; "000" leaves twelve
        for c in typed:
            tools.call("Input.dispatchKeyEvent", type="keyDown", key=c, text=c, unmodifiedText=c)
            tools.call("Input.dispatchKeyEvent", type="keyUp", key=c)
        self.assertEqual(tools.evaluate("document.getElementById('filter').value"), typed)
        self.assertEqual(tools.evaluate(visible), ["000c" + GUID_A[4:]])
        self.assertEqual(tools.evaluate("document.getElementById('shown').textContent"), "1 of 13 builds")
        # Kept beside the test's other output; a run that may not write there
        # keeps it in the temporary directory.
        here = os.getcwd() if os.access(os.getcwd(), os.W_OK) else tempfile.gettempdir()
        shot = os.path.join(here, "vestrel-id-index.png")
        with open(shot, "wb") as f:
            f.write(base64.b64decode(tools.call("Page.captureScreenshot", format="png")["data"]))
        print(f"\n  screenshot of the filtered page: {shot}")
        # A target matches anywhere in its name.
        tools.evaluate("var b = document.getElementById('filter'); b.value = 'LIB';"
                       "b.dispatchEvent(new Event('input'))")
        self.assertEqual(tools.evaluate(visible), [GUID_B])


def add_arguments(parser):
    support.add_build_arguments(parser)
    parser.add_argument("--vestrel-id", required=True)
    parser.add_argument("--version", required=True)


if __name__ == "__main__":
    support.main(add_arguments)
