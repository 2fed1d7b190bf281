"""cmake --install: the files it lays out, and the CMake package found from
the prefix by find_package, including after the prefix has been moved."""

import filecmp
import os
import shutil
import subprocess
import unittest

import support
from identity_header import BANNER, VERSION
from support import options

LAYOUT = [
    "bin/vestrel",
    "bin/vestrel-link",
    "bin/vestrel-id",
    "share/man/man1/vestrel.1",
    "share/man/man1/vestrel-link.1",
    "share/man/man1/vestrel-id.1",
    "lib/cmake/Vestrel/VestrelConfig.cmake",
    "lib/cmake/Vestrel/VestrelConfigVersion.cmake",
    "lib/cmake/Vestrel/VestrelTargets.cmake",
    "lib/cmake/Vestrel/VestrelIdentityHeader.cmake",
    "lib/cmake/Vestrel/VestrelHostTool.cmake",
    "lib/cmake/Vestrel/VestrelStampAtLink.cmake",
    "lib/cmake/Vestrel/VestrelStampEveryBuild.cmake",
    "share/doc/vestrel/README.md",
    "share/doc/vestrel/examples/meson/meson.build",
    "share/bash-completion/completions/vestrel",
    "share/bash-completion/completions/vestrel-link",
    "share/bash-completion/completions/vestrel-id",
]

# Runs a program's completion as bash would: the words so far, the last one
# being completed; prints what it offers, one a line.
COMPLETE = """source "$1"; shift
function=$1; shift
COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
compopt() { :; }  # only valid inside a real completion
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\\n' "${COMPREPLY[@]}"
"""

# A project that only looks the package up: no compiler needed. It writes
# where Vestrel::vestrel is to vestrel_location.txt.
FIND_PROJECT = """\
cmake_minimum_required(VERSION 3.20)
project(FindVestrel NONE)
find_package(Vestrel {request} CONFIG REQUIRED)
if(NOT COMMAND vestrel_identity_header)
  message(FATAL_ERROR "no vestrel_identity_header()")
endif()
file(GENERATE OUTPUT vestrel_location.txt CONTENT "$<TARGET_FILE:Vestrel::vestrel>")
"""


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.work = support.scratch_dir(self.addCleanup)
        self.prefix = os.path.join(self.work, "prefix")
        support.install(self.prefix)

    def find_vestrel(self, request, prefix, expect=0):
        """Configures FIND_PROJECT asking for version |request|; returns the
        location of Vestrel::vestrel, or the output when it fails."""
        source = os.path.join(self.work, "find " + request.replace(" ", "_"))
        os.makedirs(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(FIND_PROJECT.format(request=request))
        build = os.path.join(source, "build")
        status, output = support.run(
            [options.cmake, "-S", source, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}"], expect=None
        )
        if status != 0:
            return None, output
        with open(os.path.join(build, "vestrel_location.txt")) as f:
            return f.read(), output

    def test_layout(self):
        for path in LAYOUT:
            with self.subTest(path=path):
                self.assertTrue(os.path.isfile(os.path.join(self.prefix, path)))
        for path in ["bin/vestrel", "bin/vestrel-link", "bin/vestrel-id"]:
            with self.subTest(executable=path):
                self.assertTrue(os.access(os.path.join(self.prefix, path), os.X_OK))
        for page in ["vestrel.1", "vestrel-id.1"]:
            with self.subTest(page=page):
                self.assertTrue(
                    filecmp.cmp(
                        os.path.join(self.prefix, "share/man/man1", page),
                        os.path.join(options.source_dir, "doc", page),
                        shallow=False,
                    )
                )

    def test_bash_completion_of_the_installed_programs(self):
        completions = os.path.join(self.prefix, "share/bash-completion/completions")
        files = os.path.join(self.work, "files")
        os.makedirs(os.path.join(files, "ids"))
        open(os.path.join(files, "app"), "w").close()
        # program, its completion function, the words, what is offered (in order)
        cases = [
            ("vestrel", "_vestrel", ["-"], ["--help", "-h", "--version"]),
            ("vestrel", "_vestrel", ["i"], ["ids"]),
            ("vestrel", "_vestrel", ["id.h", ""], []),
            ("vestrel-link", "_vestrel_link", ["m"], ["mark", "meson-prepare"]),
            ("vestrel-link", "_vestrel_link", ["--v"], ["--version"]),
            ("vestrel-link", "_vestrel_link", ["link", "--"],
             ["--vestrel=", "--header=", "--target=", "--config=", "--ledger=", "--output="]),
            ("vestrel-link", "_vestrel_link", ["meson-prepare", "--s"], ["--source="]),
            ("vestrel-link", "_vestrel_link", ["link", "--header", "=", "a"], ["app"]),
            ("vestrel-id", "_vestrel_id", ["pu"], ["publish", "push"]),
            ("vestrel-id", "_vestrel_id", ["push", "--b"], ["--builder"]),
            ("vestrel-id", "_vestrel_id", ["--j"], ["--json"]),
            ("vestrel-id", "_vestrel_id", ["./a"], ["./app"]),
        ]
        env = {**os.environ, "PATH": os.path.join(self.prefix, "bin") + os.pathsep + os.environ["PATH"]}
        for program, function, words, offered in cases:
            with self.subTest(program=program, words=words):
                proc = subprocess.run(
                    ["bash", "--norc", "-c", COMPLETE, "complete", os.path.join(completions, program), function,
                     program, *words],
                    cwd=files, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, text=True)
                self.assertEqual(proc.stderr, "")
                self.assertEqual(proc.stdout.split(), offered)

    def test_installed_lookup_reads_a_mark(self):
        mark = (b"\xffVESTREL-MARK/1\nguid=8a3f00c15e7209d4\ntime=Thu Dec 17 03:24:52 2026\n"
                b"time_int=0x6942a0b4\nuser=alice\ntarget=app\nconfig=Release\nrevision=\ndirty=\nend\n\0")
        program = os.path.join(self.work, "app")
        with open(program, "wb") as f:
            f.write(b"\x7fELF" + mark)
        _, output = support.run([os.path.join(self.prefix, "bin/vestrel-id"), program])
        self.assertEqual(output, f"{program}: guid 8a3f00c15e7209d4 target app config Release revision - "
                         "built 2025-12-17T12:23:16Z by alice\n")

    def test_installed_tool_writes_a_header(self):
        header = os.path.join(self.work, "build_id.h")
        _, output = support.run([os.path.join(self.prefix, "bin/vestrel"), header])
        self.assertEqual(output, BANNER.decode())
        self.assertEqual(support.read_header(header)["path"], header)

    def test_package_versions(self):
        major, minor = (int(part) for part in VERSION.split(".")[:2])
        cases = [
            ("", True),
            (f"{major}", True),
            (f"{major}.{minor}", True),
            (f"{VERSION} EXACT", True),
            (f"{major + 1}.0", False),  # another major version
            (f"{major}.{minor + 1}", False),  # newer than installed
        ]
        if major > 0:
            cases.append((f"{major - 1}.9", False))  # an older major version
        for request, found in cases:
            with self.subTest(request=request):
                location, output = self.find_vestrel(request, self.prefix)
                if found:
                    self.assertEqual(location, os.path.join(self.prefix, "bin/vestrel"), output)
                else:
                    self.assertIsNone(location)
                    self.assertIn("Vestrel", output)

    def test_moved_prefix_is_still_found(self):
        moved = os.path.join(self.work, "moved elsewhere")
        shutil.move(self.prefix, moved)
        location, output = self.find_vestrel(".".join(VERSION.split(".")[:2]), moved)
        self.assertEqual(location, os.path.join(moved, "bin/vestrel"), output)


def add_arguments(parser):
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True, help="the build of Vestrel under test")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cc")
    parser.add_argument("--cxx")


if __name__ == "__main__":
    support.main(add_arguments)
