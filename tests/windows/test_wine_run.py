#!/usr/bin/env python3
"""scripts/wine-run decides whether a build's programs run here by what its
probe printed, not by wine's exit status. Each case puts a stand-in `wine` on
the PATH that behaves like one kind of machine and checks that the program is
run, or that the run is reported as skipped (exit status 77 and a SKIPPED
line giving the reason) without the program being started.

Usage: test_wine_run.py --wine-run scripts/wine-run
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

WINE_RUN = None
SKIP = 77
# Seconds the runner may take with the stand-ins.
HANG = 60

# The stand-in: for the probe it does what |probe| says; for any other program
# it records the command line, prints it and exits 5.
STAND_IN = """#!/bin/sh
if [ "$1" = "$VESTREL_WINE_PROBE" ]; then
{probe}
fi
echo "$*" >> "$RAN_LOG"
echo "ran $*"
exit 5
"""

# name, the stand-in's answer to the probe, the architecture the build expects,
# whether the program then runs.
CASES = [
    ("exits 0 having run nothing", "exit 0", "x86", False),
    ("refuses with status 1", "echo 'it looks like wine32 is missing' >&2; exit 1", "x86", False),
    ("prints the token for another architecture", "echo 'vestrel-probe x64'; exit 0", "x86", False),
    ("prints something else", "echo 'hello'; exit 0", "x86", False),
    ("runs the probe", "printf 'vestrel-probe x86\\r\\n'; exit 0", "x86", True),
    ("runs the probe, any architecture accepted", "echo 'vestrel-probe x64'; exit 0", None, True),
]


class WineRun(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vestrel-wine-run-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        self.log = os.path.join(self.dir, "ran.log")

    def run_with_stand_in(self, probe_answer, arch, probe="probe.exe"):
        wine = os.path.join(self.bin, "wine")
        with open(wine, "w") as f:
            f.write(STAND_IN.format(probe=probe_answer))
        os.chmod(wine, 0o755)
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""), RAN_LOG=self.log,
                   WINEPREFIX=os.path.join(self.dir, "prefix"))
        env.pop("VESTREL_WINE_PROBE_ARCH", None)
        env.pop("VESTREL_WINE_PROBE", None)
        if probe is not None:
            env["VESTREL_WINE_PROBE"] = os.path.join(self.dir, probe)
        if arch is not None:
            env["VESTREL_WINE_PROBE_ARCH"] = arch
        return subprocess.run([WINE_RUN, "program.exe", "a b", "c"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=HANG)

    def programs_run(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def test_the_probe_decides(self):
        for name, answer, arch, runs in CASES:
            with self.subTest(name):
                if os.path.exists(self.log):
                    os.remove(self.log)
                proc = self.run_with_stand_in(answer, arch)
                if runs:
                    self.assertEqual((proc.returncode, proc.stdout), (5, b"ran program.exe a b c\n"))
                    self.assertEqual(self.programs_run(), ["program.exe a b c"])
                    continue
                self.assertEqual(proc.returncode, SKIP, proc.stdout)
                lines = proc.stdout.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertRegex(lines[0], r"^SKIPPED: .*probe\.exe.* wine exited with status \d+")
                self.assertEqual(self.programs_run(), [], "the program was not started")

    def test_the_reason_says_what_happened(self):
        proc = self.run_with_stand_in("exit 0", "x86")
        self.assertIn(b"printed nothing and wine exited with status 0", proc.stdout)
        proc = self.run_with_stand_in("echo 'it looks like wine32 is missing' >&2; exit 1", "x86")
        self.assertIn(b"wine exited with status 1 (wine: it looks like wine32 is missing)", proc.stdout)

    def test_without_a_probe_the_program_runs(self):
        proc = self.run_with_stand_in("exit 0", None, probe=None)
        self.assertEqual((proc.returncode, proc.stdout), (5, b"ran program.exe a b c\n"))


def main():
    global WINE_RUN
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    args, rest = parser.parse_known_args()
    WINE_RUN = os.path.abspath(args.wine_run)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
