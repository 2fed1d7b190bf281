"""examples/meson built with Meson and Ninja against an installed Vestrel:
the stamped programs are stamped inside their own links (vestrel-link),
so a build with nothing to do runs nothing, each relink carries a new
identity that matches the header on disk, the identity source gets its
program's flags, and the unstamped program and the other compiles (ccache
included) are left as they were; a stamped program, stripped and copied
elsewhere, is identified by vestrel-id with the build's ledger. Also the
build_always_stale alternative in doc/meson.md, and the snippet it shows."""

import json
import os
import re
import shlex
import shutil
import sys
import unittest
import uuid

import support
from identity_header import BANNER, VERSION
from support import options

NAMESPACE = uuid.UUID("35517509-ee8f-431f-bfa9-711352b95334")
STAMPED = {"stamp": "stamp_identity", "stamp_cxx": "stamp_cxx_identity"}
PROGRAMS = [*STAMPED, "tool"]


def meson():
    return shutil.which("meson"), shutil.which("ninja")


def steps(output):
    """What ninja said it ran, one description a step."""
    return re.findall(r"^\[\d+/\d+\] (.*)$", output, re.M)


def documented_meson_blocks():
    with open(os.path.join(options.source_dir, "doc", "meson.md")) as f:
        return re.findall(r"```meson\n(.*?)```", f.read(), re.S)


def example_snippet():
    """The part of the example a project copies as it is: from the comment
    before find_program('vestrel') to the end of the foreach."""
    with open(os.path.join(options.source_dir, "examples", "meson", "meson.build")) as f:
        text = f.read()
    start = text.index("# Vestrel: each program in vestrel_programs")
    return text[start:text.index("endforeach\n", start) + len("endforeach\n")]


# What a link that misses vestrel-link says, in whichever linker's words.
MISSED = "Vestrel: this link did not run vestrel-link from {ld_dir} (check the -B path)"


class MesonExampleTest(unittest.TestCase):
    """One copy of the example, configured twice: "plain" with the
    compilers under test (GCC or Clang, as the preset's) and ccache where it
    is installed, and "rsp" with GCC, the gold linker, and every command
    through a response file."""

    @classmethod
    def setUpClass(cls):
        if None in meson():
            raise unittest.SkipTest(f"meson or ninja is not installed (meson: {meson()[0]}, ninja: {meson()[1]})")
        work = support.scratch_dir(cls.addClassCleanup)
        prefix = os.path.join(work, "prefix")
        support.install(prefix)
        cls.source = os.path.join(work, "example")
        shutil.copytree(os.path.join(options.source_dir, "examples", "meson"), cls.source)
        # Committed, as projects are: the marks and records name the revision.
        cls.revision = support.git_commit(cls.source)
        cls.vestrel_id = os.path.join(os.path.dirname(options.vestrel), "vestrel-id")
        cls.env = dict(os.environ)
        cls.env["PATH"] = os.path.join(prefix, "bin") + os.pathsep + cls.env["PATH"]
        cls.env["CCACHE_DIR"] = os.path.join(work, "ccache")
        cls.env.pop("MESON_RSP_THRESHOLD", None)
        cls.ccache = shutil.which("ccache")

        # Clang removes the output of a link whose linker failed, the old
        # program included; GCC leaves it.
        cls.clang = "clang" in support.run([options.cc, "--version"])[1]
        cls.builds, cls.build_env = {}, {}
        # ccache is named rather than left for Meson to find, as Meson prefers
        # another launcher where one is installed.
        launcher = "ccache " if cls.ccache else ""
        cls.configure("plain", {"CC": launcher + options.cc, "CXX": launcher + options.cxx})
        # GCC, as it is GCC that hands the linker a response file of its own
        # when it was given one (Clang passes the arguments themselves). Meson
        # reads the threshold whenever it writes build.ninja, also when a
        # build configures again.
        cls.configure(
            "rsp", {"CC": "gcc", "CXX": "g++", "MESON_RSP_THRESHOLD": "0"},
            "-Dc_link_args=-fuse-ld=gold", "-Dcpp_link_args=-fuse-ld=gold",
        )
        for build in cls.builds.values():
            cls.ninja(build)

    @classmethod
    def configure(cls, name, env, *options_):
        build = os.path.join(os.path.dirname(cls.source), name)
        # A variable set to None is left out.
        cls.builds[name] = build
        cls.build_env[build] = {k: v for k, v in {**cls.env, **env}.items() if v is not None}
        _, output = support.run(["meson", "setup", *options_, build, cls.source], env=cls.build_env[build])
        assert "Program vestrel-link found: YES" in output, output

    @classmethod
    def ninja(cls, build, *args, env=None, expect=0):
        return support.run(["ninja", "-C", build, "-j2", *args], env={**cls.build_env[build], **(env or {})},
                           expect=expect)

    def header(self, build, program):
        return os.path.join(build, STAMPED[program], "build_identity.h")

    def binaries(self, build):
        out = {}
        for program in PROGRAMS:
            with open(os.path.join(build, program), "rb") as f:
                out[program] = f.read()
        return out

    def headers(self, build):
        out = {}
        for program in STAMPED:
            with open(self.header(build, program), "rb") as f:
                out[program] = (f.read(), os.stat(self.header(build, program)).st_mtime_ns)
        return out

    def assert_matches_header(self, build, program):
        """The GUID |program| prints, after checking it is its header's."""
        guid = support.printed_guid(os.path.join(build, program))
        self.assertEqual(guid, support.read_header(self.header(build, program))["guid"],
                         f"{program} and its header disagree")
        self.assertNotEqual(guid, "0" * 16, "the placeholder header was linked")
        # The mark: the same GUID, the program's name and Meson's build type.
        marks = support.marks(os.path.join(build, program))
        self.assertEqual([(m["guid"], m["target"], m["config"]) for m in marks],
                         [(guid.lower(), program, "debug")], f"{program}'s mark")
        # The ledger's last record of the program is this link's.
        records = [r for r in support.ledger(os.path.join(build, "vestrel-ledger")) if r["target"] == program]
        self.assertEqual((records[-1]["guid"], records[-1]["build_system"], records[-1]["output"]),
                         (guid.lower(), "meson", os.path.realpath(os.path.join(build, program))))
        return guid

    def touch(self, path):
        os.utime(os.path.join(self.source, path))

    def assert_kept(self, build, old):
        """After a failed link of stamp: GCC left the old program; Clang
        removed it, as after any failed link."""
        path = os.path.join(build, "stamp")
        if self.clang:
            self.assertFalse(os.path.exists(path), "Clang kept the program of a failed link")
        else:
            self.assertEqual(self.binaries(build)["stamp"], old)

    def test_no_op_runs_nothing_and_each_relink_restamps_only_its_program(self):
        build = self.builds["plain"]
        self.ninja(build)
        guids = {p: self.assert_matches_header(build, p) for p in STAMPED}
        binaries, headers = self.binaries(build), self.headers(build)

        _, output = self.ninja(build, "-d", "explain")
        self.assertIn("ninja: no work to do.", output)
        self.assertEqual(self.binaries(build), binaries)
        self.assertEqual(self.headers(build), headers)

        # An unrelated source of one stamped program: it alone is compiled
        # and relinked, with a new identity; nothing else moves.
        self.touch("main.c")
        _, output = self.ninja(build)
        self.assertEqual(steps(output), ["Compiling C object stamp.p/main.c.o", "Linking target stamp"])
        self.assertNotIn(BANNER.decode().strip(), output, "the banner belongs in the log only when a stamp fails")
        guid = self.assert_matches_header(build, "stamp")
        self.assertNotEqual(guid, guids["stamp"])
        after = self.binaries(build)
        self.assertEqual((after["stamp_cxx"], after["tool"]), (binaries["stamp_cxx"], binaries["tool"]))
        self.assertEqual(self.headers(build)["stamp_cxx"], headers["stamp_cxx"])

        # The identity source itself, and the C++ program.
        self.touch("identity.c")
        self.touch("cxx/main.cpp")
        _, output = self.ninja(build)
        self.assertEqual(
            sorted(steps(output)),
            ["Compiling C object stamp.p/identity.c.o", "Compiling C++ object stamp_cxx.p/cxx_main.cpp.o",
             "Linking target stamp", "Linking target stamp_cxx"],
        )
        self.assertNotEqual(self.assert_matches_header(build, "stamp"), guid)
        self.assertNotEqual(self.assert_matches_header(build, "stamp_cxx"), guids["stamp_cxx"])

        # The unstamped program: its edit touches no header, and none of its
        # commands has anything of Vestrel's.
        headers = self.headers(build)
        self.touch("tool.c")
        _, output = self.ninja(build)
        self.assertEqual(steps(output), ["Compiling C object tool.p/tool.c.o", "Linking target tool"])
        self.assertEqual(self.headers(build), headers)
        _, commands = support.run(["ninja", "-C", build, "-t", "commands", "tool"])
        self.assertEqual(len(commands.strip().splitlines()), 2, commands)
        self.assertNotRegex(commands, "vestrel|_identity|-B")
        _, output = self.ninja(build)
        self.assertIn("ninja: no work to do.", output)

    def test_every_program_linked_through_the_stand_in_asks_for_it(self):
        # Each executable the example builds, whatever their number: a link
        # through the stand-in (-B<dir>/ld/) also passes the flag that makes
        # a link that misses it fail, and carries its one mark; any other
        # link has neither and no mark.
        build = self.builds["plain"]
        self.ninja(build)
        _, targets = support.run(["meson", "introspect", "--targets", build])
        programs = [t["filename"][0] for t in json.loads(targets) if t["type"] == "executable"]
        self.assertIn(os.path.join(build, "tool"), programs)
        for program in programs:
            with self.subTest(program=os.path.basename(program)):
                _, commands = support.run(["ninja", "-C", build, "-t", "commands", os.path.relpath(program, build)])
                link = commands.strip().splitlines()[-1]
                words = shlex.split(link)
                through = any(w.startswith("-B") and w.endswith("/ld/") for w in words)
                asks = any(w.startswith("-Wl,--defsym=vestrel_stamp=") for w in words)
                self.assertEqual((asks, through), (through, through), link)
                marks = support.marks(program)
                self.assertEqual([m["target"] for m in marks], [os.path.basename(program)] if through else [])

    def test_a_stripped_copy_is_identified_by_vestrel_id(self):
        build = self.builds["plain"]
        self.ninja(build)
        for program in STAMPED:
            with self.subTest(program=program):
                support.check_identified(self, self.vestrel_id, os.path.join(build, program),
                                         os.path.join(build, "vestrel-ledger"), self.header(build, program), program,
                                         "debug", self.revision, "0")

    def test_identity_source_gets_its_programs_flags(self):
        for name, build in self.builds.items():
            with self.subTest(build=name):
                _, output = support.run([os.path.join(build, "stamp")])
                # -DFLAVOUR from c_args and flavour.h from include_directories.
                self.assertIn("\nFLAVOUR meson from include/\n", output)
                self.assert_matches_header(build, "stamp")

    def test_response_files_and_gold(self):
        build = self.builds["rsp"]
        with open(os.path.join(build, "build.ninja")) as f:
            ninja_file = f.read()
        # Every compile and link goes through a response file.
        for step in ("stamp: c_LINKER_RSP", "stamp_cxx: cpp_LINKER_RSP", "stamp.p/identity.c.o: c_COMPILER_RSP"):
            self.assertIn(f"\nbuild {step} ", ninja_file)
        guids = {p: self.assert_matches_header(build, p) for p in STAMPED}
        self.touch("main.c")
        self.touch("cxx/main.cpp")
        self.ninja(build)
        for program in STAMPED:
            self.assertNotEqual(self.assert_matches_header(build, program), guids[program])
        _, output = self.ninja(build)
        self.assertIn("ninja: no work to do.", output)

    def test_reproducible_headers_are_the_same_in_both_build_directories(self):
        epoch = "1700000000"
        self.touch("main.c")
        self.touch("cxx/main.cpp")
        for build in self.builds.values():
            self.ninja(build, env={"SOURCE_DATE_EPOCH": epoch})
        for program, directory in STAMPED.items():
            with self.subTest(program=program):
                # The name Vestrel is given is the header's path from the top
                # of the build tree: each program has a GUID of its own, and
                # every build directory the same one.
                name = f"{directory}/build_identity.h"
                expected = uuid.uuid5(NAMESPACE, f"{epoch} {name}").bytes[8:].hex().upper()
                texts = [self.headers(build)[program][0] for build in self.builds.values()]
                self.assertEqual(texts[0], texts[1])
                self.assertEqual(support.read_header(self.header(self.builds["plain"], program))["path"], name)
                for build in self.builds.values():
                    self.assertEqual(self.assert_matches_header(build, program), expected)

    def test_a_failed_stamp_fails_the_build_and_keeps_the_old_program(self):
        build = self.builds["plain"]
        self.ninja(build)
        header = self.header(build, "stamp")
        old = self.binaries(build)["stamp"]
        os.chmod(header, 0o444)  # no write bit at all: Vestrel refuses it even for root
        self.addCleanup(os.chmod, header, 0o644)
        self.touch("main.c")
        status, output = self.ninja(build, expect=None)
        self.assertNotEqual(status, 0, output)
        self.assertIn(BANNER.decode().strip(), output, "a failed stamp shows the tool's whole output")
        self.assertIn("Can't open: stamp_identity/build_identity.h", output)
        self.assertIn(f"vestrel-link: stamping {header} failed (status 1)", output)
        self.assert_kept(build, old)

        # Once the header is writable again, the next build links.
        os.chmod(header, 0o644)
        _, output = self.ninja(build)
        self.assertEqual(steps(output), ["Linking target stamp"])
        guid = self.assert_matches_header(build, "stamp")

        # The compile in the link fails: its object cannot be written.
        blocker = os.path.join(build, "stamp_identity", "identity.o.vestrel.o")
        os.mkdir(blocker)
        self.addCleanup(lambda: os.path.isdir(blocker) and os.rmdir(blocker))
        old = self.binaries(build)["stamp"]
        self.touch("main.c")
        status, output = self.ninja(build, expect=None)
        self.assertNotEqual(status, 0, output)
        self.assertIn(f"vestrel-link: compiling the identity source against {header} failed", output)
        self.assert_kept(build, old)
        os.rmdir(blocker)
        self.ninja(build)
        self.assertNotEqual(self.assert_matches_header(build, "stamp"), guid)

    def test_deleted_build_files_are_made_again(self):
        # Whatever the set-up made, deleted, is made again by the next build,
        # which stamps as usual; then nothing is left to do.
        build = self.builds["plain"]
        self.ninja(build)
        cases = [
            ("placeholder directory", "stamp_identity/placeholder"),
            ("settings", "stamp_identity/ld/settings"),
            ("a linker link", "stamp_identity/ld/ld"),
            ("the whole stamping directory", "stamp_cxx_identity"),
        ]
        for name, path in cases:
            with self.subTest(name):
                program = "stamp_cxx" if path.startswith("stamp_cxx") else "stamp"
                guid = self.assert_matches_header(build, program)
                support.remove(os.path.join(build, path))
                self.touch("main.c" if program == "stamp" else "cxx/main.cpp")
                _, output = self.ninja(build)
                self.assertNotEqual(self.assert_matches_header(build, program), guid, output)
                _, output = self.ninja(build)
                self.assertIn("ninja: no work to do.", output)

    def test_ccache_still_serves_every_other_compile(self):
        if not self.ccache:
            self.skipTest("ccache is not installed")
        build = self.builds["plain"]
        _, commands = support.run(["ninja", "-C", build, "-t", "commands", "stamp"])
        compiles = [line.split() for line in commands.splitlines() if " -c " in line]
        self.assertTrue(compiles and all(os.path.basename(c[0]) == "ccache" for c in compiles), commands)
        self.ninja(build)
        support.run(["ninja", "-C", build, "-t", "clean"])
        support.run(["ccache", "-z"], env=self.env)
        self.ninja(build)
        _, stats = support.run(["ccache", "--print-stats"], env=self.env)
        counts = dict(re.findall(r"^(\w+)\t(\d+)$", stats, re.M))
        hits = int(counts["direct_cache_hit"]) + int(counts["preprocessed_cache_hit"])
        # All five compiles, the identity sources' own included; the
        # identity objects made at link time do not go through ccache.
        self.assertEqual((hits, int(counts["cache_miss"])), (5, 0), stats)
        for program in STAMPED:
            self.assert_matches_header(build, program)


class MesonHelperTest(unittest.TestCase):
    """vestrel-link's Meson refusals, without Meson: each is a failed rule or
    a failed link, never a program linked unstamped."""

    def setUp(self):
        self.work = support.scratch_dir(self.addCleanup)
        self.helper = os.path.join(os.path.dirname(options.vestrel), "vestrel-link")
        with open(os.path.join(self.work, "identity.c"), "w") as f:
            f.write('#include "build_identity.h"\n')

    def prepare(self, *args):
        return support.run([self.helper, "meson-prepare", *args, "out.h", "out.d"], cwd=self.work, expect=None)

    def test_prepare_refusals(self):
        hint = "\nTry 'vestrel-link --help'."
        vestrel = f"--vestrel={options.vestrel}"
        cases = [
            ([], 2, "vestrel-link meson-prepare: missing --vestrel=" + hint),
            ([vestrel, "--header=h"], 2, "vestrel-link meson-prepare: missing --source=" + hint),
            ([vestrel, "--header=id/build_identity.h", "--source=missing.c"], 1,
             "vestrel-link: no identity source missing.c (check --source=)"),
            (["--vestrel=nowhere/vestrel", "--header=id/build_identity.h", "--source=identity.c"], 1,
             "vestrel-link: no Vestrel at nowhere/vestrel (check --vestrel=)"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                got_status, output = self.prepare(*args)
                self.assertEqual(got_status, status, output)
                self.assertIn(message, output)
                self.assertFalse(os.path.exists(os.path.join(self.work, "id")), "a refused set-up wrote files")

    def test_link_refusals(self):
        status, output = self.prepare(f"--vestrel={options.vestrel}", "--header=id/build_identity.h",
                                      "--source=identity.c")
        self.assertEqual(status, 0, output)
        ld = os.path.join(self.work, "id", "ld")
        with open(os.path.join(self.work, "out.d")) as f:
            made = f.read()
        # The rule's dependency file names what it made (a space escaped).
        for name in ("placeholder/build_identity.h", "ld/ld", "ld/ld.gold", "ld/settings"):
            self.assertIn(os.path.join(self.work, "id", name).replace(" ", "\\ "), made)
        source = os.path.realpath(os.path.join(self.work, "identity.c"))
        # A PATH with the assembler the compile needs, and no linker.
        no_ld = os.path.join(self.work, "no ld")
        os.mkdir(no_ld)
        os.symlink(shutil.which("as"), os.path.join(no_ld, "as"))
        cases = [
            # The identity source is compiled, but not into this link.
            ("other.o", os.environ["PATH"], f"vestrel-link: {source} is not compiled into prog"),
            # Everything is in place but the real linker.
            ("identity.o", no_ld, "vestrel-link: no ld found on COMPILER_PATH or PATH"),
        ]
        for compiled, path, message in cases:
            with self.subTest(message=message):
                with open(os.path.join(self.work, "compile_commands.json"), "w") as f:
                    f.write(f'[{{"directory": "{self.work}", "file": "identity.c", '
                            f'"command": "{options.cc} \'-I{self.work}/id/placeholder\' -c identity.c -o {compiled}"}}]')
                status, output = support.run(
                    [os.path.join(ld, "ld"), "main.o", "identity.o", "-o", "prog", "--vestrel-stamp"], cwd=self.work,
                    env={**os.environ, "PATH": path, "COMPILER_PATH": ""}, expect=None)
                self.assertEqual(status, 1, output)
                self.assertIn(message, output)


    def test_a_link_whose_output_lacks_the_mark_fails(self):
        # The real linker (here one that writes a program without the mark)
        # succeeds: the stand-in still fails the link, removes the output and
        # records nothing.
        status, output = self.prepare(f"--vestrel={options.vestrel}", "--header=id/build_identity.h",
                                      "--source=identity.c")
        self.assertEqual(status, 0, output)
        fake = os.path.join(self.work, "fake ld")
        os.mkdir(fake)
        with open(os.path.join(fake, "ld"), "w") as f:
            f.write('#!/bin/sh\nwhile [ "$1" != -o ]; do shift; done\nprintf "no mark" > "$2"\n')
        os.chmod(os.path.join(fake, "ld"), 0o755)
        with open(os.path.join(self.work, "compile_commands.json"), "w") as f:
            f.write(f'[{{"directory": "{self.work}", "file": "identity.c", '
                    f'"command": "{options.cc} \'-I{self.work}/id/placeholder\' -c identity.c -o identity.o"}}]')
        status, output = support.run(
            [os.path.join(self.work, "id", "ld", "ld"), "main.o", "identity.o", "-o", "prog", "--vestrel-stamp"],
            cwd=self.work, env={**os.environ, "PATH": fake + os.pathsep + os.environ["PATH"], "COMPILER_PATH": ""},
            expect=None)
        self.assertEqual(status, 1, output)
        self.assertIn("vestrel-link: prog does not carry the mark of", output)
        self.assertIn("vestrel-link: removed prog", output)
        self.assertFalse(os.path.exists(os.path.join(self.work, "prog")))
        self.assertFalse(os.path.exists(os.path.join(self.work, "vestrel-ledger")))

    def test_a_link_that_misses_the_stand_in_fails(self):
        # The compiler runs the real linker directly (no -B directory): the
        # mark's symbol is undefined, so no program is linked unstamped, and
        # each linker's error names Vestrel and the directory.
        with open(os.path.join(self.work, "main.c"), "w") as f:
            f.write("int main(void) { return 0; }\n")
        message = MISSED.format(ld_dir="/b/app_identity/ld/")
        mark = f'-Wl,--defsym=vestrel_stamp="{message}"'
        self.assertIn(mark.replace(message, "Vestrel: this link did not run vestrel-link from '\n      + dir / 'ld/' + '"
                                   " (check the -B path)"), example_snippet())
        # linker, what it prints before the symbol's name
        cases = [("bfd", "undefined symbol `"), ("gold", "undefined symbol '"), ("lld", "symbol not found: ")]
        for linker, before in cases:
            with self.subTest(linker=linker):
                if not shutil.which(f"ld.{linker}"):
                    self.skipTest(f"ld.{linker} is not installed")
                status, output = support.run([options.cc, f"-fuse-ld={linker}", "main.c", "-o", "prog", mark],
                                             cwd=self.work, expect=None)
                print(f"ld.{linker}: {output.splitlines()[0]}")
                self.assertNotEqual(status, 0, output)
                self.assertIn(before + message, output)
                self.assertFalse(os.path.exists(os.path.join(self.work, "prog")))


class MesonShapesTest(unittest.TestCase):
    """Shapes of Meson projects beyond the example, each loud or right: a
    dependency shared by two programs, a second source that includes the
    header, a leftover header beside the identity source, a project that
    names the oldest Meson the snippet needs, and a cross build whose
    compiler runs a fixed linker."""

    @staticmethod
    def meson_build(programs, executables, name="shapes"):
        """A project that stamps |programs| (name: identity source) with the
        example's snippet as it is, then declares |executables|."""
        return (f"project('{name}', 'c', meson_version: '>= 0.55')\nvestrel_programs = {programs}\n"
                + example_snippet() + executables + "\n")

    def setUp(self):
        if None in meson():
            self.skipTest(f"meson or ninja is not installed (meson: {meson()[0]}, ninja: {meson()[1]})")
        self.work = support.scratch_dir(self.addCleanup)
        self.env = {**os.environ, "CC": options.cc, "CCACHE_DISABLE": "1",
                    "PATH": os.path.dirname(options.vestrel) + os.pathsep + os.environ["PATH"]}

    def project(self, sources, more="", setup=()):
        source = os.path.join(self.work, "project")
        os.makedirs(source, exist_ok=True)
        files = {
            "identity.c": '#include <stdio.h>\n#include "build_identity.h"\nstatic const unsigned char g[] = CODE_GUID;\n'
                          'void show(void) { int i; printf("CODE_GUID "); for (i = 0; i < 8; i++) printf("%02X", g[i]);'
                          ' printf("\\n"); }\n',
            "main.c": "void show(void);\nint main(void) { show(); return 0; }\n",
            "second.c": '#include "build_identity.h"\nint second(void) { return COMPILE_TIME_DATE_INT != 0; }\n',
            "meson.build": self.meson_build("{'app': 'identity.c'}",
                                            f"executable('app', {sources}, dependencies: vestrel_identity['app'])\n"
                                            + more),
        }
        for name, text in files.items():
            with open(os.path.join(source, name), "w") as f:
                f.write(text)
        build = os.path.join(self.work, "build")
        _, output = support.run(["meson", "setup", *setup, build, source], env=self.env)
        self.assertNotIn("WARNING", output)
        return source, build

    def test_shapes_that_must_fail_the_build(self):
        cases = [
            ("a dependency shared by two programs", "'main.c', 'identity.c'",
             "executable('app2', 'main.c', 'identity.c', dependencies: vestrel_identity['app'])",
             "links with the same Vestrel dependency too"),
            ("a second source includes the header", "'main.c', 'identity.c', 'second.c'", "",
             "app.p/second.c.o was compiled against the placeholder build_identity.h"),
        ]
        for name, sources, more, message in cases:
            with self.subTest(name):
                support.remove(self.work)
                os.makedirs(self.work)
                _, build = self.project(sources, more)
                status, output = support.run(["ninja", "-C", build], env=self.env, expect=None)
                self.assertNotEqual(status, 0, output)
                self.assertIn("vestrel-link: ", output)
                self.assertIn(message, output)

    def test_a_leftover_header_beside_the_identity_source_fails_the_link(self):
        source, build = self.project("'main.c', 'identity.c'")
        support.run(["ninja", "-C", build], env=self.env)
        header = os.path.join(build, "app_identity", "build_identity.h")
        self.assertEqual(support.printed_guid(os.path.join(build, "app")), support.read_header(header)["guid"])
        shutil.copy(header, os.path.join(source, "build_identity.h"))
        os.utime(os.path.join(source, "main.c"))
        status, output = support.run(["ninja", "-C", build], env=self.env, expect=None)
        self.assertNotEqual(status, 0, output)
        self.assertIn(f"vestrel-link: the identity source read {os.path.join(source, 'build_identity.h')} instead "
                      f"of the header just stamped, {header}", output)
        os.remove(os.path.join(source, "build_identity.h"))
        support.run(["ninja", "-C", build], env=self.env)
        self.assertEqual(support.printed_guid(os.path.join(build, "app")), support.read_header(header)["guid"])


    def test_the_snippet_as_it_is_in_another_layout(self):
        """Sources in subdirectories, no include directory, two programs: the
        snippet copied as it is, one entry and one dependency a program."""
        source = os.path.join(self.work, "other")
        identity = ('#include <stdio.h>\n#include "build_identity.h"\nstatic const unsigned char g[] = CODE_GUID;\n'
                    'void show(void) { int i; printf("CODE_GUID "); for (i = 0; i < 8; i++) printf("%02X", g[i]);'
                    ' printf("\\n"); }\n')
        files = {
            "src/main.c": "void show(void);\nint main(void) { show(); return 0; }\n",
            "src/app_id.c": identity,
            "tools/main.c": "void show(void);\nint main(void) { show(); return 0; }\n",
            "tools/helper_id.c": identity,
            "meson.build": self.meson_build(
                "{'app': 'src/app_id.c', 'helper': 'tools/helper_id.c'}",
                "executable('app', 'src/main.c', 'src/app_id.c', dependencies: vestrel_identity['app'])\n"
                "executable('helper', 'tools/main.c', 'tools/helper_id.c', dependencies: vestrel_identity['helper'])",
                name="other"),
        }
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
            with open(os.path.join(source, name), "w") as f:
                f.write(text)
        build = os.path.join(self.work, "build")
        _, output = support.run(["meson", "setup", build, source], env=self.env)
        self.assertNotIn("WARNING", output)
        support.run(["ninja", "-C", build], env=self.env)
        for program in ("app", "helper"):
            with self.subTest(program=program):
                guid = support.printed_guid(os.path.join(build, program))
                header = support.read_header(os.path.join(build, f"{program}_identity", "build_identity.h"))
                self.assertEqual(guid, header["guid"])
                self.assertEqual([(m["guid"], m["target"]) for m in support.marks(os.path.join(build, program))],
                                 [(guid.lower(), program)])
        _, output = support.run(["ninja", "-C", build], env=self.env)
        self.assertIn("ninja: no work to do.", output)

    def test_a_wrong_b_path_fails_naming_vestrel_and_the_path(self):
        source = os.path.join(self.work, "project")
        os.makedirs(source)
        with open(os.path.join(source, "main.c"), "w") as f:
            f.write('#include "build_identity.h"\nint main(void) { return COMPILE_TIME_DATE_INT == 0; }\n')
        snippet = self.meson_build("{'app': 'main.c'}", "executable('app', 'main.c', dependencies: vestrel_identity['app'])")
        typo = snippet.replace("'-B' + dir / 'ld/'", "'-B' + dir / 'lb/'")
        self.assertNotEqual(typo, snippet)
        with open(os.path.join(source, "meson.build"), "w") as f:
            f.write(typo)
        build = os.path.join(self.work, "build")
        support.run(["meson", "setup", build, source], env=self.env)
        status, output = support.run(["ninja", "-C", build], env=self.env, expect=None)
        self.assertNotEqual(status, 0, output)
        self.assertIn(MISSED.format(ld_dir=os.path.join(build, "app_identity", "ld") + "/"), output)
        self.assertFalse(os.path.exists(os.path.join(build, "app")), "an unstamped program was made")

    def test_a_cross_compiler_with_a_fixed_linker_fails_the_link(self):
        """Debian's MinGW-w64 GCC runs the linker it was configured with and
        looks in no -B directory: the link must fail on the mark, never
        make an unstamped program."""
        compiler = shutil.which("x86_64-w64-mingw32-gcc")
        if not compiler:
            self.skipTest("x86_64-w64-mingw32-gcc is not installed (Debian package gcc-mingw-w64-x86-64)")
        _, linker = support.run([compiler, "-B", os.path.join(self.work, "ld") + "/", "-print-prog-name=ld"])
        if not os.path.isabs(linker.strip()):
            self.skipTest(f"{compiler} looks for its linker on its search path here: {linker.strip()}")
        cross = os.path.join(self.work, "cross.txt")
        with open(cross, "w") as f:
            f.write("[binaries]\nc = 'x86_64-w64-mingw32-gcc'\nar = 'x86_64-w64-mingw32-ar'\nstrip = 'x86_64-w64-mingw32-strip'\n"
                    "[host_machine]\nsystem = 'windows'\ncpu_family = 'x86_64'\ncpu = 'x86_64'\nendian = 'little'\n")
        _, build = self.project("'main.c', 'identity.c'", setup=["--cross-file", cross])
        status, output = support.run(["ninja", "-C", build], env=self.env, expect=None)
        self.assertNotEqual(status, 0, output)
        self.assertIn(MISSED.format(ld_dir=os.path.join(build, "app_identity", "ld") + "/"), output)
        self.assertFalse(os.path.exists(os.path.join(build, "app.exe")), "an unstamped program was made")


class MesonDocTest(unittest.TestCase):
    def test_documented_snippet_is_the_example(self):
        blocks = documented_meson_blocks()
        self.assertEqual(len(blocks), 2, "doc/meson.md should show the snippet and the build_always_stale alternative")
        self.assertIn(example_snippet(), blocks[0])

    def test_man_page_snippet_is_the_example(self):
        if not shutil.which("groff"):
            self.skipTest("groff is not installed")
        page = os.path.join(options.source_dir, "doc", "vestrel.1")
        _, text = support.run(["groff", "-man", "-Tutf8", "-P-cbou", page])
        lines = [line.strip() for line in text.splitlines()]
        start = lines.index("vestrel_programs = {'stamp': 'identity.c'}")
        end = next(i for i in range(start, len(lines)) if lines[i].startswith("executable("))
        snippet = [line.strip() for line in example_snippet().splitlines() if not line.strip().startswith("#")]
        self.assertEqual(lines[start + 1:end], snippet)
        self.assertEqual(lines[end], "executable('stamp', 'main.c', 'identity.c', dependencies: vestrel_identity['stamp'])")

    def test_build_always_stale_alternative_stamps_every_build(self):
        if None in meson():
            self.skipTest(f"meson or ninja is not installed (meson: {meson()[0]}, ninja: {meson()[1]})")
        work = support.scratch_dir(self.addCleanup)
        source = os.path.join(work, "project")
        shutil.copytree(os.path.join(options.source_dir, "examples", "meson"), source)
        with open(os.path.join(source, "meson.build"), "w") as f:
            f.write("project('always', 'c')\n" + documented_meson_blocks()[1])
        env = {**os.environ, "CC": options.cc, "CCACHE_DISABLE": "1",
               "PATH": os.path.dirname(options.vestrel) + os.pathsep + os.environ["PATH"]}
        build = os.path.join(work, "build")
        support.run(["meson", "setup", build, source], env=env)
        support.run(["ninja", "-C", build], env=env)
        program = os.path.join(build, "stamp")
        header = os.path.join(build, "build_identity.h")
        first = support.printed_guid(program)
        self.assertEqual(support.read_header(header)["guid"], first)
        _, output = support.run(["ninja", "-C", build], env=env)
        self.assertEqual(len(steps(output)), 3, output)  # the header, identity.c and the link
        self.assertIn(BANNER.decode().strip(), output)
        second = support.printed_guid(program)
        self.assertNotEqual(second, first)
        self.assertEqual(support.read_header(header)["guid"], second)

        # Under a fixed SOURCE_DATE_EPOCH the header, once written, is left
        # untouched, and ninja skips what depends on it: one step.
        env["SOURCE_DATE_EPOCH"] = "1700000000"
        support.run(["ninja", "-C", build], env=env)
        before = os.stat(header)
        _, output = support.run(["ninja", "-C", build], env=env)
        self.assertEqual(steps(output), ["Generating stamp_identity_header with a custom command"], output)
        after = os.stat(header)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))


def add_arguments(parser):
    support.add_build_arguments(parser)
    parser.add_argument("--vestrel", required=True)


if __name__ == "__main__":
    support.main(add_arguments)
