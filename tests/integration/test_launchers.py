"""vestrel_identity_header() keeps the project's compiler launcher for the
compiles the build system runs, and runs the compile inside the link
without it. examples/cmake is built with Ninja:

- with ccache (its cache in the test's own directory), a build into a fresh
  build directory is a cache hit for every compile, identity sources
  included, and the links add no cache entries;
- with sccache (a server of the test's own), the same;
- with distcc, sending to a distccd that the test starts on 127.0.0.1 (a
  free port), every compile the build system runs is done by that daemon
  (its log names each source), a build that changes nothing runs nothing,
  and each relink carries a fresh identity, compiled on this machine.
"""

import json
import os
import re
import shutil
import socket
import subprocess
import time
import unittest

import support
from support import options

PROGRAMS = {"stamp_c": "stamp_c_identity/build_identity.h", "stamp_cxx": "generated/cxx/stamp.h"}


def ccache_stats(env):
    _, output = support.run(["ccache", "--print-stats"], env=env)
    return {k: int(v) for k, v in re.findall(r"^(\w+)\t(\d+)$", output, re.M)}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def example(work):
    """A copy of examples/cmake in |work| (its sources are touched)."""
    source = os.path.join(work, "example")
    shutil.copytree(os.path.join(options.source_dir, "examples", "cmake"), source)
    return source


def configure(source, build_dir, prefix, launcher, env):
    support.run(
        [
            options.cmake,
            "-S", source,
            "-B", build_dir,
            "-G", "Ninja",
            f"-DCMAKE_C_COMPILER={options.cc}",
            f"-DCMAKE_CXX_COMPILER={options.cxx}",
            "-DCMAKE_BUILD_TYPE=Debug",
            f"-DCMAKE_PREFIX_PATH={prefix}",
            f"-DCMAKE_C_COMPILER_LAUNCHER={launcher}",
            f"-DCMAKE_CXX_COMPILER_LAUNCHER={launcher}",
        ],
        env=env,
    )


class LauncherTest(unittest.TestCase):
    def identities(self, build_dir):
        """{program: guid}, each checked against its header."""
        guids = {}
        for program, header in PROGRAMS.items():
            guids[program] = support.printed_guid(os.path.join(build_dir, program))
            self.assertEqual(support.read_header(os.path.join(build_dir, header))["guid"], guids[program])
        return guids

    def test_ccache_caches_every_compile_the_build_system_runs(self):
        if not shutil.which("ccache"):
            self.skipTest("ccache is not installed")
        work = support.scratch_dir(self.addCleanup)
        prefix = os.path.join(work, "prefix")
        support.install(prefix)
        env = dict(os.environ, CCACHE_DIR=os.path.join(work, "ccache"))
        source = example(work)
        build_dir = os.path.join(work, "build")

        def configure_and_build(build_dir=build_dir, env=env):
            configure(source, build_dir, prefix, "ccache", env)
            support.run(["ccache", "--zero-stats"], env=env)
            support.run([options.cmake, "--build", build_dir, "--parallel", "2"], env=env)
            return ccache_stats(env), self.identities(build_dir)

        first, first_guids = configure_and_build()
        # Two programs of two sources each: four compiles, all through
        # ccache; the two in-link compiles are not.
        self.assertEqual(first["cache_miss"] + first["direct_cache_hit"] + first["preprocessed_cache_hit"], 4, first)
        shutil.rmtree(build_dir)
        second, second_guids = configure_and_build()
        self.assertEqual(second["direct_cache_hit"] + second["preprocessed_cache_hit"], 4, second)
        self.assertEqual(second["cache_miss"], 0, second)
        for program in PROGRAMS:
            self.assertNotEqual(first_guids[program], second_guids[program], "a cached object carried an old identity")

        # A build directory at another path misses every compile: a debug
        # build's working directory and the absolute paths are hashed. With
        # CCACHE_BASEDIR over both trees and CCACHE_NOHASHDIR, the identity
        # compiles as much as the others hit from a build at another path.
        elsewhere, _ = configure_and_build(os.path.join(work, "elsewhere"))
        self.assertEqual(elsewhere["cache_miss"], 4, elsewhere)
        relative = dict(env, CCACHE_BASEDIR=work, CCACHE_NOHASHDIR="1")
        configure_and_build(os.path.join(work, "based one"), relative)
        based, based_guids = configure_and_build(os.path.join(work, "based two"), relative)
        self.assertEqual((based["cache_miss"], based["direct_cache_hit"]), (0, 4), based)
        self.assertNotEqual(based_guids, second_guids, "a cached object carried an old identity")

    def test_sccache_caches_every_compile_the_build_system_runs(self):
        if not shutil.which("sccache"):
            self.skipTest("sccache is not installed (Debian package sccache)")
        work = support.scratch_dir(self.addCleanup)
        prefix = os.path.join(work, "prefix")
        support.install(prefix)
        # A server of the test's own, on a free port, with its cache here.
        env = dict(os.environ, SCCACHE_DIR=os.path.join(work, "sccache"), SCCACHE_SERVER_PORT=str(free_port()),
                   SCCACHE_IDLE_TIMEOUT="0")
        support.run(["sccache", "--start-server"], env=env)
        self.addCleanup(subprocess.run, ["sccache", "--stop-server"], env=env, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL, timeout=support.QUICK_TIMEOUT)
        source = example(work)

        def build(build_dir):
            configure(source, build_dir, prefix, "sccache", env)
            support.run(["sccache", "--zero-stats"], env=env)
            support.run([options.cmake, "--build", build_dir, "--parallel", "2"], env=env)
            _, output = support.run(["sccache", "--show-stats", "--stats-format", "json"], env=env)
            stats = json.loads(output)["stats"]
            counts = {kind: sum(stats[kind]["counts"].values()) for kind in ("cache_hits", "cache_misses")}
            return counts, self.identities(build_dir)

        build_dir = os.path.join(work, "build")
        first, first_guids = build(build_dir)
        # Four compiles through sccache; the in-link compiles are not.
        self.assertEqual(first, {"cache_hits": 0, "cache_misses": 4})
        shutil.rmtree(build_dir)
        second, second_guids = build(build_dir)
        self.assertEqual(second, {"cache_hits": 4, "cache_misses": 0})
        for program in PROGRAMS:
            self.assertNotEqual(first_guids[program], second_guids[program], "a cached object carried an old identity")

    def start_distccd(self, work):
        """Starts a distccd on 127.0.0.1 and a free port; returns (port, log
        path). It is stopped when the test ends."""
        log_path = os.path.join(work, "distccd.log")
        for _ in range(5):  # another process may take the port first
            port = free_port()
            log = open(log_path, "w")
            args = ["distccd", "--daemon", "--no-detach", "--listen", "127.0.0.1", "--port", str(port),
                    "--allow", "127.0.0.1", "--jobs", "2", "--log-stderr", "--log-level", "info"]
            if os.geteuid() == 0:
                args += ["--user", "nobody"]
            daemon = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            log.close()
            # Started once its log says it listens; a failed start ends it.
            deadline = time.monotonic() + support.QUICK_TIMEOUT
            while daemon.poll() is None and time.monotonic() < deadline:
                with open(log_path) as f:
                    if f"listening on 127.0.0.1:{port}" in f.read():
                        self.addCleanup(daemon.wait, support.QUICK_TIMEOUT)
                        self.addCleanup(daemon.terminate)
                        return port, log_path
                time.sleep(0.05)
            if daemon.poll() is None:
                daemon.kill()
                daemon.wait(support.QUICK_TIMEOUT)
        with open(log_path) as f:
            self.fail(f"distccd did not start:\n{f.read()}")

    def test_distcc_does_every_compile_the_build_system_runs(self):
        if not (shutil.which("distcc") and shutil.which("distccd")):
            self.skipTest("distcc is not installed (Debian package distcc)")
        work = support.scratch_dir(self.addCleanup)
        prefix = os.path.join(work, "prefix")
        support.install(prefix)
        port, log_path = self.start_distccd(work)
        # No fallback: a compile distcc cannot send fails instead of quietly
        # running here.
        env = dict(os.environ, DISTCC_HOSTS=f"127.0.0.1:{port}/2", DISTCC_FALLBACK="0",
                   DISTCC_DIR=os.path.join(work, "distcc"))
        os.makedirs(env["DISTCC_DIR"])
        build_dir = os.path.join(work, "build")
        source = example(work)
        configure(source, build_dir, prefix, "distcc", env)

        def compiled_remotely():
            with open(log_path) as f:
                return sorted(os.path.basename(s) for s in re.findall(r"COMPILE_OK .* (\S+)$", f.read(), re.M))

        support.run([options.cmake, "--build", build_dir, "--parallel", "2"], env=env)
        self.assertEqual(compiled_remotely(), ["identity.c", "identity.cpp", "main.c", "main.cpp"])
        first = self.identities(build_dir)

        _, output = support.run([options.cmake, "--build", build_dir], env=env)
        self.assertIn("ninja: no work to do.", output)

        os.utime(os.path.join(source, "c", "main.c"))
        support.run([options.cmake, "--build", build_dir, "--parallel", "2"], env=env)
        # main.c went to the daemon again; the link's compile of identity.c
        # did not.
        self.assertEqual(compiled_remotely(), ["identity.c", "identity.cpp", "main.c", "main.c", "main.cpp"])
        second = self.identities(build_dir)
        self.assertNotEqual(second["stamp_c"], first["stamp_c"])
        self.assertEqual(second["stamp_cxx"], first["stamp_cxx"])


if __name__ == "__main__":
    support.main(support.add_build_arguments)
