"""examples/cmake built twice with SOURCE_DATE_EPOCH set, into two different
build directories (the second under another host name where a UTS namespace
can give one): the stamped headers are byte-identical, and so are the
programs, Vestrel's mark included; the ledgers name the two hosts. Built once more with Ninja Multi-Config, each target and each
configuration has a GUID of its own: Vestrel is given the header's path
from the top of the build tree. The builds are Release builds (no debug information, which would
record the build directory); with the same compiler, flags and sources
nothing else of the builder reaches the programs."""

import os
import subprocess
import unittest

import support
from identity_header import header_fields
from support import options

SOURCE_DATE_EPOCH = "1700000000"
PROGRAMS = ["stamp_c", "stamp_cxx"]


def stamped_headers(build_dir):
    """Every header Vestrel wrote under |build_dir|: relative path -> bytes."""
    headers = {}
    for folder, _, names in os.walk(build_dir):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.getsize(path) > 65536:
                continue
            with open(path, "rb") as f:
                data = f.read()
            if header_fields(data) is not None:
                headers[os.path.relpath(path, build_dir)] = data
    return headers


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


OTHER_HOST = "vestrel-other-builder"


def other_host_prefix():
    """A command prefix that runs the rest under another host name (a UTS
    namespace of its own, which needs root), and why not if it cannot: the
    probe must print the name it set."""
    prefix = ["unshare", "--uts", "sh", "-c", f'hostname {OTHER_HOST} && exec "$@"', "sh"]
    try:
        probe = support.run_bounded([*prefix, "hostname"], support.QUICK_TIMEOUT, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
    except OSError as e:
        return None, str(e)
    said = probe.stdout.decode("utf-8", "replace").strip()
    return (prefix, None) if said == OTHER_HOST else (None, said)


class ReproducibleBuildTest(unittest.TestCase):
    def build(self, prefix, build_dir, env, generator="Ninja", wrap=()):
        support.run(
            [
                options.cmake,
                "-S", os.path.join(options.source_dir, "examples", "cmake"),
                "-B", build_dir,
                "-G", generator,
                f"-DCMAKE_C_COMPILER={options.cc}",
                f"-DCMAKE_CXX_COMPILER={options.cxx}",
                *(["-DCMAKE_CONFIGURATION_TYPES=Debug;Release", "-DCMAKE_CROSS_CONFIGS=all",
                   "-DCMAKE_DEFAULT_CONFIGS=all"] if generator == "Ninja Multi-Config" else
                  ["-DCMAKE_BUILD_TYPE=Release"]),
                f"-DCMAKE_PREFIX_PATH={prefix}",
            ],
            env=env,
        )
        support.run([*wrap, options.cmake, "--build", build_dir, "--parallel", "2"], env=env)

    def test_two_builds_give_identical_headers_and_programs(self):
        work = support.scratch_dir(self.addCleanup)
        prefix = os.path.join(work, "prefix")
        support.install(prefix)
        env = dict(os.environ, SOURCE_DATE_EPOCH=SOURCE_DATE_EPOCH)
        # Other directories, other zones: neither may reach the results.
        first_dir, second_dir = os.path.join(work, "first", "build"), os.path.join(work, "second build")
        self.build(prefix, first_dir, dict(env, TZ="UTC"))
        # Another host name too, where a namespace can give one.
        wrap, why = other_host_prefix()
        if why:
            print(f"the second build keeps this host's name: {why}")
        self.build(prefix, second_dir, dict(env, TZ="JST-9"), wrap=wrap or ())
        if wrap:
            hosts = {r["host"] for d in (first_dir, second_dir) for r in support.ledger(os.path.join(d, "vestrel-ledger"))}
            self.assertEqual(len(hosts), 2, "the ledgers name one host")
            self.assertIn(OTHER_HOST, hosts)

        first, second = stamped_headers(first_dir), stamped_headers(second_dir)
        self.assertEqual(len(first), len(PROGRAMS), first)
        self.assertEqual(first, second)
        fields = [header_fields(data) for data in first.values()]
        for f in fields:
            self.assertEqual(f["text"], b"Tue Nov 14 22:13:20 2023")
            self.assertEqual(f["stamp"], b"6553F100")
            self.assertEqual(f["user"], b"Unknown")
        self.assertNotEqual(fields[0]["guid"], fields[1]["guid"], "two headers of one build differ")

        for program in PROGRAMS:
            with self.subTest(program=program):
                one, two = os.path.join(first_dir, program), os.path.join(second_dir, program)
                self.assertEqual(support.printed_guid(one), support.printed_guid(two))
                self.assertEqual(read_bytes(one), read_bytes(two), "the programs are byte-identical")
                # The mark is in both, with nothing of the host or the real time.
                [mark] = support.marks(one)
                self.assertEqual((mark["guid"], mark["time"], mark["time_int"], mark["user"], mark["target"],
                                  mark["config"]),
                                 (support.printed_guid(one).lower(), "Tue Nov 14 22:13:20 2023", "0x6553F100",
                                  "Unknown", program, "Release"))

        # Building again stamps the same bytes once more.
        support.run([options.cmake, "--build", first_dir], env=env)
        self.assertEqual(stamped_headers(first_dir), second)

        # Each target and each configuration: a GUID of its own, and a name
        # from the top of the build tree.
        multi_dir = os.path.join(work, "multi")
        self.build(prefix, multi_dir, env, generator="Ninja Multi-Config")
        multi = stamped_headers(multi_dir)
        self.assertEqual(
            sorted(path.replace(os.sep, "/") for path in multi),
            ["generated/cxx/Debug/stamp.h", "generated/cxx/Release/stamp.h",
             "stamp_c_identity/Debug/build_identity.h", "stamp_c_identity/Release/build_identity.h"])
        for path, data in multi.items():
            self.assertEqual(header_fields(data)["path"], path.replace(os.sep, "/").encode())
        guids = {header_fields(data)["guid"] for data in list(multi.values()) + list(first.values())}
        self.assertEqual(len(guids), 6, "a GUID was shared by two targets or configurations")



if __name__ == "__main__":
    support.main(support.add_build_arguments)
