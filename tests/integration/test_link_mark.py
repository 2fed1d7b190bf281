"""The mark every stamped program carries and the ledger record of each
stamp.

- One table over linkers and options, through "vestrel-link link" (the
  Make recipe's command): each program, stripped, carries one mark with
  the GUID of its header on disk and its target's name; so does a static
  archive and a program linked from it; and a MinGW program under wine
  where both are installed.
- A link whose output lacks the mark (the identity object left out, the
  mark overwritten) or carries another GUID's fails naming vestrel-link,
  and the output is removed; the ledger gets no record of it. Through CMake
  too, with the target's own link launcher doing the damage: the check is
  part of the link step, so the target's own POST_BUILD command, added
  before the function, derives nothing from the rejected link.
- Parallel links of many stamped CMake targets, repeated: one whole record
  per link.
- A git tree with untracked build outputs is clean (dirty=0); an edited
  tracked file is dirty; VESTREL_LEDGER (cache variable, environment)
  moves the ledger.
- A program stamped through Make (each row of the table) or CMake, stripped
  and copied elsewhere, is identified by vestrel-id with the build's ledger:
  its GUID, target, configuration, revision and the host that built it;
  a configuration too long for the mark is cut, and read back.
"""

import hashlib
import os
import resource
import shutil
import signal
import subprocess
import sys
import unittest

import support
from support import options

IDENTITY = support.PRINTING_IDENTITY
MAIN = support.PRINTING_MAIN
# Links, then overwrites the mark's magic in the output: a mark stripped by hand.
SCRUB = """\
import subprocess, sys
args = sys.argv[1:]
status = subprocess.call(args)
out = args[args.index("-o") + 1]
data = open(out, "rb").read().replace(b"\\xffVESTREL-MARK/1", b"\\xffVESTREL-XXXX/1")
open(out, "wb").write(data)
sys.exit(status)
"""
# A CMake link launcher: as VESTREL_TEST_DAMAGE says, leaves the identity
# object out, links a saved copy of it (another build's identity), or
# overwrites the mark in the linked program ("scrub").
LAUNCHER = """\
import os, shutil, subprocess, sys
args = sys.argv[1:]
damage = os.environ.get("VESTREL_TEST_DAMAGE", "")
identity = [a for a in args if a.endswith("identity.c.o")]
if damage == "drop":
    args = [a for a in args if a not in identity]
elif damage == "old":
    args = [os.environ["VESTREL_TEST_OLD"] if a in identity else a for a in args]
status = subprocess.call(args)
if damage == "scrub" and status == 0:
    out = args[args.index("-o") + 1]
    data = open(out, "rb").read().replace(b"\\xffVESTREL-MARK/1", b"\\xffVESTREL-XXXX/1")
    open(out, "wb").write(data)
sys.exit(status)
"""


def works(args):
    """Whether |args| (a compile and link of a one-line C program to /dev/null
    or a file) runs here, and what it said."""
    probe = subprocess.run(args, input=b"int main(void) { return 0; }\n", stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    return probe.returncode == 0, probe.stdout.decode("utf-8", "replace").strip()


def linker_row(cc, linker):
    ok, why = works([cc, f"-fuse-ld={linker}", "-x", "c", "-", "-o", os.devnull])
    return None if ok else f"{cc} -fuse-ld={linker} fails: {why}"


def matrix():
    """{row: (compiler, compile flags, link flags, why left out or None)}."""
    cc = options.cc
    clang = shutil.which("clang")
    rows = {
        "O2": (cc, ["-O2"], [], None),
        "gc_sections": (cc, ["-O2", "-ffunction-sections", "-fdata-sections"], ["-Wl,--gc-sections"], None),
        "gcc_lto": ("gcc", ["-O2", "-flto"], ["-flto", "-Wl,--gc-sections"], None),
        "clang_thinlto": ("clang", ["-O2", "-flto=thin"], ["-flto=thin", "-fuse-ld=lld", "-Wl,--gc-sections"],
                          None if clang and not linker_row("clang", "lld") else "clang with lld is not here"),
        "static": (cc, ["-O2", "-ffunction-sections", "-fdata-sections"], ["-static", "-Wl,--gc-sections"], None),
    }
    if rows["static"][3] is None:
        ok, why = works([cc, "-static", "-x", "c", "-", "-o", os.devnull])
        if not ok:
            rows["static"] = rows["static"][:3] + (f"no static C library: {why}",)
    for linker in ("bfd", "gold", "lld", "mold"):
        rows[linker] = (cc, ["-O2", "-ffunction-sections", "-fdata-sections"],
                        [f"-fuse-ld={linker}", "-Wl,--gc-sections"], linker_row(cc, linker))
    return rows


class MarkMatrixTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = support.scratch_dir(cls.addClassCleanup)
        cls.link = os.path.join(os.path.dirname(options.vestrel), "vestrel-link")
        cls.vestrel_id = os.path.join(os.path.dirname(options.vestrel), "vestrel-id")

    def project(self, name):
        folder = os.path.join(self.work, name)
        os.makedirs(folder)
        for file, text in {"identity.c": IDENTITY, "main.c": MAIN,
                           "other.c": "int other(void) { return 1; }\n"}.items():
            with open(os.path.join(folder, file), "w") as f:
                f.write(text)
        return folder

    def stamp(self, folder, target, compile_cmd, link_cmd, *extra, expect=0):
        return support.run([self.link, "link", f"--vestrel={options.vestrel}", "--header=build_identity.h",
                            f"--target={target}", *extra, "--", *compile_cmd, "--", *link_cmd],
                           cwd=folder, expect=expect)[1]

    def assert_marked(self, path, folder, target):
        """|path| carries exactly one mark: its header's GUID and |target|."""
        guid = support.read_header(os.path.join(folder, "build_identity.h"))["guid"].lower()
        found = support.marks(path)
        self.assertEqual([(m["guid"], m["target"]) for m in found], [(guid, target)], path)
        return guid

    def assert_recorded(self, folder, output, guid, sha256):
        last = support.ledger(os.path.join(folder, "vestrel-ledger"))[-1]
        self.assertEqual((last["guid"], last["output"], last["sha256"], last["build_system"]),
                         (guid, os.path.realpath(output), sha256, "make"))
        self.assertEqual(last["size"], os.path.getsize(output))

    def test_each_linker_and_option_keeps_the_mark_through_strip(self):
        for row, (cc, cflags, lflags, why) in matrix().items():
            with self.subTest(row=row):
                if why:
                    print(f"left out: {row}: {why}")
                    continue
                folder = self.project(row)
                # The sources committed; the build's outputs beside them untracked.
                revision = support.git_commit(folder)
                support.run([cc, *cflags, "-c", "main.c", "-o", "main.o"], cwd=folder)
                self.stamp(folder, row, [cc, *cflags, "-c", "identity.c", "-o", "identity.o"],
                           [cc, *cflags, *lflags, "-o", row, "main.o", "identity.o"], "--config=release")
                program = os.path.join(folder, row)
                with open(program, "rb") as f:
                    linked = f.read()
                self.assert_recorded(folder, program, self.assert_marked(program, folder, row),
                                     hashlib.sha256(linked).hexdigest())
                record = support.ledger(os.path.join(folder, "vestrel-ledger"))[-1]
                _, notes = support.run(["readelf", "-n", program])
                # The GNU build-id as readelf reads it, or none when the link wrote none.
                if "Build ID" in notes:
                    self.assertIn(f"Build ID: {record['build_id']}", notes)
                else:
                    self.assertNotIn("build_id", record)
                support.run(["strip", program])
                guid = self.assert_marked(program, folder, row)
                # In a note within the file's first page, which a core dump
                # under the kernel's default filter keeps.
                with open(program, "rb") as f:
                    data = f.read()
                start = data.find(support.MARK_MAGIC)
                self.assertLessEqual(data.find(b"end\n\0", start) + 5, 4096)
                self.assertRegex(support.run(["readelf", "-n", program])[1], r"\n  Vestrel +0x0*[0-9a-f]+\t")
                self.assertEqual(support.printed_guid(program).lower(), guid)
                support.check_identified(self, self.vestrel_id, program, os.path.join(folder, "vestrel-ledger"),
                                         os.path.join(folder, "build_identity.h"), row, "release", revision, "0")

    def test_a_core_dump_under_the_default_filter_keeps_the_mark(self):
        # The kernel's default filter (0x33) leaves out read-only pages the
        # file backs, such as .rodata far from the writable data, but keeps
        # each module's first page, where the mark's note is.
        with open("/proc/sys/kernel/core_pattern") as f:
            pattern = f.read().strip()
        if pattern.startswith("|") or "/" in pattern:
            self.skipTest(f"the kernel's core_pattern is {pattern!r}, not a file in the working directory")
        folder = self.project("core")
        with open(os.path.join(folder, "crash.c"), "w") as f:
            f.write("#include <signal.h>\nvoid show(void);\nconst char filler[1 << 16] = {1};\n"
                    "int main(int argc, char **argv) {\n  (void)argv;\n  raise(SIGSEGV);\n"
                    "  show();\n  return filler[argc];\n}\n")
        cc = options.cc
        support.run([cc, "-O2", "-c", "crash.c", "-o", "crash.o"], cwd=folder)
        # The identity object first: its data at the start of the read-only
        # pages, far from the writable ones.
        self.stamp(folder, "crash", [cc, "-O2", "-c", "identity.c", "-o", "identity.o"],
                   [cc, "-o", "crash", "identity.o", "crash.o"])
        guid = self.assert_marked(os.path.join(folder, "crash"), folder, "crash")
        dumps = os.path.join(folder, "dumps")
        os.makedirs(dumps)

        def limits():
            resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            with open("/proc/self/coredump_filter", "w") as f:
                f.write("0x33")

        proc = subprocess.run([os.path.join(folder, "crash")], cwd=dumps, preexec_fn=limits,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=60)
        self.assertEqual(proc.returncode, -signal.SIGSEGV)
        cores = os.listdir(dumps)
        if not cores:
            self.skipTest("the kernel wrote no core (a limit this test cannot lift)")
        self.assertEqual([m["guid"] for m in support.marks(os.path.join(dumps, cores[0]))], [guid])

    def test_a_static_archive_and_a_program_linked_from_it(self):
        folder = self.project("archive")
        cc = options.cc
        support.run([cc, "-O2", "-c", "other.c", "-o", "other.o"], cwd=folder)
        self.stamp(folder, "id", [cc, "-O2", "-c", "identity.c", "-o", "identity.o"],
                   ["ar", "rcs", "libid.a", "identity.o", "other.o"], "--output=libid.a")
        guid = self.assert_marked(os.path.join(folder, "libid.a"), folder, "id")
        support.run([cc, "-O2", "main.c", "-L.", "-lid", "-Wl,--gc-sections", "-o", "app"], cwd=folder)
        support.run(["strip", "app"], cwd=folder)
        self.assertEqual(self.assert_marked(os.path.join(folder, "app"), folder, "id"), guid)
        # Clang's LTO objects are bitcode: the archive has no mark to read,
        # and the step says how to mend it.
        if shutil.which("clang"):
            output = self.stamp(folder, "id", ["clang", "-O2", "-flto=thin", "-c", "identity.c", "-o", "identity.o"],
                                ["ar", "rcs", "libid.a", "identity.o", "other.o"], "--output=libid.a", expect=1)
            self.assertIn("an archive of LLVM bitcode holds no readable mark: compile the identity source without "
                          "-flto", output)
            self.assertFalse(os.path.exists(os.path.join(folder, "libid.a")))

    def test_a_configuration_too_long_for_the_mark_is_cut_and_read_back(self):
        # The link cuts each value to 128 bytes, so that the whole mark fits
        # the room firmware reserves for it, and writes no mark it would not
        # find itself, nor one vestrel-id would pass over.
        folder = self.project("long")
        cc = options.cc
        support.run([cc, "-c", "main.c", "-o", "main.o"], cwd=folder)
        self.stamp(folder, "app", [cc, "-O2", "-c", "identity.c", "-o", "identity.o"],
                   [cc, "-o", "app", "main.o", "identity.o"], "--config=" + "c" * 5000)
        fields = support.read_header(os.path.join(folder, "build_identity.h"))
        env = dict(os.environ)
        env.pop("VESTREL_LEDGER", None)  # the mark alone
        proc = subprocess.run([self.vestrel_id, "app"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((proc.returncode, proc.stdout.decode(), proc.stderr.decode()),
                         (0, f"app: guid {fields['guid'].lower()} target app config {'c' * 125}... revision - "
                             f"built {fields['text']} by {support.shown(fields['user'])}\n", ""))

    def test_a_compiler_launcher_is_left_out_of_the_compile(self):
        # CC="ccache cc": the forced include goes to the compiler, and the
        # record names the compiler, not the launcher.
        if not shutil.which("ccache"):
            self.skipTest("ccache is not installed")
        folder = self.project("launcher")
        cc = options.cc
        support.run([cc, "-c", "main.c", "-o", "main.o"], cwd=folder)
        self.stamp(folder, "app", ["ccache", cc, "-O2", "-c", "identity.c", "-o", "identity.o"],
                   [cc, "-o", "app", "main.o", "identity.o"])
        self.assert_marked(os.path.join(folder, "app"), folder, "app")
        record = support.ledger(os.path.join(folder, "vestrel-ledger"))[-1]
        self.assertEqual(record["compiler"], cc)
        self.assertEqual(record["compiler_version"], support.run([cc, "--version"])[1].splitlines()[0])

    def test_mingw_program_under_wine(self):
        mingw, wine = shutil.which("x86_64-w64-mingw32-gcc"), shutil.which("wine") or shutil.which("wine64")
        if not (mingw and wine):
            self.skipTest(f"x86_64-w64-mingw32-gcc ({mingw}) or wine ({wine}) is not installed")
        folder = self.project("mingw")
        flags = ["-O2", "-ffunction-sections", "-fdata-sections"]
        support.run([mingw, *flags, "-c", "main.c", "-o", "main.o"], cwd=folder)
        self.stamp(folder, "pe", [mingw, *flags, "-c", "identity.c", "-o", "identity.o"],
                   [mingw, *flags, "-static", "-Wl,--gc-sections", "-Wl,-u,vestrel_mark_pe", "-o", "pe.exe",
                    "main.o", "identity.o"])
        program = os.path.join(folder, "pe.exe")
        support.run(["x86_64-w64-mingw32-strip", program])
        guid = self.assert_marked(program, folder, "pe")
        _, output = support.run([wine, program], env=dict(os.environ, WINEDEBUG="-all"))
        self.assertIn(f"CODE_GUID {guid.upper()}", output)

    def test_a_link_without_the_mark_fails_and_leaves_no_program(self):
        folder = self.project("broken")
        cc = options.cc
        support.run([cc, "-c", "main.c", "-o", "main.o"], cwd=folder)
        support.run([cc, "-c", "other.c", "-o", "other.o"], cwd=folder)
        compile_cmd = [cc, "-O2", "-c", "identity.c", "-o", "identity.o"]
        self.stamp(folder, "app", compile_cmd, [cc, "-o", "app", "main.o", "identity.o"])
        shutil.copy(os.path.join(folder, "identity.o"), os.path.join(folder, "old.o"))
        old_guid = support.marks(os.path.join(folder, "app"))[0]["guid"]
        with open(os.path.join(folder, "scrub.py"), "w") as f:
            f.write(SCRUB)
        other_main = ["-o", "app", "other.o", "-Wl,-e,other", "-nostartfiles"]
        cases = {
            # The identity object linked out.
            "left out": ([cc, *other_main], "does not carry the mark"),
            # The mark overwritten after the link.
            "scrubbed": ([sys.executable, "scrub.py", cc, "-o", "app", "main.o", "identity.o"],
                         "does not carry the mark"),
            # Another build's identity object.
            "another": ([cc, "-o", "app", "main.o", "old.o"], f"carries {old_guid} instead"),
        }
        records = len(support.ledger(os.path.join(folder, "vestrel-ledger")))
        for case, (link_cmd, words) in cases.items():
            with self.subTest(case=case):
                output = self.stamp(folder, "app", compile_cmd, link_cmd, expect=1)
                guid = support.read_header(os.path.join(folder, "build_identity.h"))["guid"].lower()
                self.assertIn(f"vestrel-link: app does not carry the mark of {os.path.join(folder, 'build_identity.h')} "
                              f"(GUID {guid})", output)
                self.assertIn(words, output)
                self.assertFalse(os.path.exists(os.path.join(folder, "app")), "the unmarked program is left")
                self.assertEqual(len(support.ledger(os.path.join(folder, "vestrel-ledger"))), records)


class CMakeLedgerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = support.scratch_dir(cls.addClassCleanup)
        cls.prefix = os.path.join(cls.work, "prefix")
        support.install(cls.prefix)
        cls.vestrel_id = os.path.join(os.path.dirname(options.vestrel), "vestrel-id")

    def write(self, folder, files):
        os.makedirs(folder, exist_ok=True)
        for name, text in files.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)

    def configure(self, source, build, *extra, env=None):
        support.run([options.cmake, "-S", source, "-B", build, "-G", "Ninja", f"-DCMAKE_C_COMPILER={options.cc}",
                     f"-DCMAKE_PREFIX_PATH={self.prefix}", "-DCMAKE_BUILD_TYPE=Release", *extra], env=env)

    def ninja(self, build, *args, env=None, expect=0):
        return support.run(["ninja", "-C", build, *args], env=env, expect=expect)[1]

    def check_program(self, build, target, config="Release", prints=True):
        """The program's mark: its header's GUID, its name and the configuration."""
        program = os.path.join(build, target)
        guid = support.read_header(os.path.join(build, f"{target}_identity", "build_identity.h"))["guid"]
        if prints:
            self.assertEqual(support.printed_guid(program), guid)
        [mark] = support.marks(program)
        self.assertEqual((mark["guid"], mark["target"], mark["config"]), (guid.lower(), target, config))
        return mark

    def test_parallel_links_keep_one_whole_record_each(self):
        source, build = os.path.join(self.work, "many"), os.path.join(self.work, "many build")
        targets = [f"app{i}" for i in range(12)]
        lines = ["cmake_minimum_required(VERSION 3.20)", "project(Many C)", "find_package(Vestrel CONFIG REQUIRED)"]
        files = {"main.c": MAIN}
        for t in targets:
            files[f"{t}_identity.c"] = IDENTITY
            lines += [f"add_executable({t} main.c {t}_identity.c)", f"vestrel_identity_header({t})"]
        files["CMakeLists.txt"] = "\n".join(lines) + "\n"
        self.write(source, files)
        self.configure(source, build)
        rounds = 3
        for _ in range(rounds):
            self.ninja(build, f"-j{2 * len(targets)}")
            os.utime(os.path.join(source, "main.c"))
        records = support.ledger(os.path.join(build, "vestrel-ledger"))
        self.assertEqual(len(records), rounds * len(targets))
        self.assertEqual(len({r["guid"] for r in records}), len(records), "a GUID recorded twice")
        self.assertEqual(sorted(r["target"] for r in records), sorted(targets * rounds))
        for t in targets:
            with self.subTest(target=t):
                mark = self.check_program(build, t)
                last = [r for r in records if r["target"] == t][-1]
                with open(os.path.join(build, t), "rb") as f:
                    data = f.read()
                self.assertEqual(
                    (last["guid"], last["config"], last["build_system"], last["generator"], last["size"],
                     last["sha256"], last["output"]),
                    (mark["guid"], "Release", "cmake", "Ninja", len(data), hashlib.sha256(data).hexdigest(),
                     os.path.realpath(os.path.join(build, t))))
                self.assertEqual(last["header"], os.path.realpath(os.path.join(build, f"{t}_identity", "build_identity.h")))

    def test_damaged_link_fails_the_build(self):
        source, build = os.path.join(self.work, "damage"), os.path.join(self.work, "damage build")
        self.write(source, {
            "CMakeLists.txt": "cmake_minimum_required(VERSION 3.20)\nproject(Damage C)\n"
                              "find_package(Vestrel CONFIG REQUIRED)\n"
                              "add_executable(app main.c app_identity.c)\n"
                              # The target's own launcher and POST_BUILD step, set
                              # before the function: the check still runs between.
                              f"set_property(TARGET app PROPERTY C_LINKER_LAUNCHER \"{sys.executable}\" "
                              "\"${CMAKE_CURRENT_SOURCE_DIR}/launch.py\")\n"
                              "add_custom_command(TARGET app POST_BUILD COMMAND \"${CMAKE_COMMAND}\" -E copy "
                              "$<TARGET_FILE:app> $<TARGET_FILE:app>.bin VERBATIM)\n"
                              "vestrel_identity_header(app)\n",
            "main.c": "int main(void) { return 0; }\n", "app_identity.c": IDENTITY, "launch.py": LAUNCHER})
        self.configure(source, build)
        self.ninja(build)
        old_guid = self.check_program(build, "app", prints=False)["guid"]
        old = os.path.join(self.work, "old identity.o")
        shutil.copy(os.path.join(build, "CMakeFiles", "app.dir", "app_identity.c.o"), old)
        ledger = os.path.join(build, "vestrel-ledger")
        derived = os.path.join(build, "app.bin")
        good_links = 1
        for damage, words in (("drop", "was the identity object linked out"), ("old", f"carries {old_guid} instead"),
                              ("scrub", "or the mark stripped?")):
            with self.subTest(damage=damage):
                # A good link and its image first, left from the last one.
                if not os.path.exists(derived):
                    self.ninja(build)
                    good_links += 1
                os.remove(derived)
                os.utime(os.path.join(source, "main.c"))
                env = dict(os.environ, VESTREL_TEST_DAMAGE=damage, VESTREL_TEST_OLD=old)
                output = self.ninja(build, env=env, expect=1)
                header = os.path.join(build, "app_identity", "build_identity.h")
                guid = support.read_header(header)["guid"].lower()
                self.assertIn(f"vestrel-link: {os.path.join(build, 'app')} does not carry the mark of "
                              f"{os.path.realpath(header)} (GUID {guid})", output)
                self.assertIn(words, output)
                self.assertFalse(os.path.exists(os.path.join(build, "app")))
                # Nothing was derived from the rejected link.
                self.assertFalse(os.path.exists(derived))
        # Mended, the next build links again; only the good links are recorded.
        self.ninja(build)
        self.assertEqual(support.marks(derived)[0]["guid"], self.check_program(build, "app", prints=False)["guid"])
        self.assertEqual(len(support.ledger(ledger)), good_links + 1)

    def test_mingw_cross_build_keeps_the_mark_with_gc_sections(self):
        # A PE link keeps no section nothing refers to: the function names
        # the mark's symbol to the linker.
        if not (shutil.which("x86_64-w64-mingw32-gcc-posix") and shutil.which("wine")):
            self.skipTest("MinGW-w64 (x86_64-w64-mingw32-gcc-posix) or wine is not installed")
        source, build = os.path.join(self.work, "pe"), os.path.join(self.work, "pe build")
        self.write(source, {
            "CMakeLists.txt": "cmake_minimum_required(VERSION 3.20)\nproject(Pe C)\n"
                              "find_package(Vestrel CONFIG REQUIRED)\n"
                              "add_executable(pe-app main.c app_identity.c)\nvestrel_identity_header(pe-app)\n"
                              "target_compile_options(pe-app PRIVATE -ffunction-sections -fdata-sections)\n"
                              "target_link_options(pe-app PRIVATE -Wl,--gc-sections -s)\n",
            "main.c": MAIN, "app_identity.c": IDENTITY})
        support.run([options.cmake, "-S", source, "-B", build, "-G", "Ninja",
                     f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(options.source_dir, 'cmake/toolchains/mingw-x86_64.cmake')}",
                     "-DCMAKE_BUILD_TYPE=Release", f"-DVestrel_DIR={self.prefix}/lib/cmake/Vestrel",
                     f"-DVESTREL_HOST_EXECUTABLE={self.prefix}/bin/vestrel"])
        self.ninja(build)
        program = os.path.join(build, "pe-app.exe")
        guid = support.read_header(os.path.join(build, "pe-app_identity", "build_identity.h"))["guid"]
        self.assertEqual([(m["guid"], m["target"]) for m in support.marks(program)], [(guid.lower(), "pe-app")])
        _, output = support.run(["wine", program], env=dict(os.environ, WINEDEBUG="-all"))
        self.assertIn(f"CODE_GUID {guid}", output)

    def test_targets_stamped_on_every_build_carry_the_mark_too(self):
        # A static library falls back to every-build stamping; a program asks
        # for it. Each carries its own mark, checked and recorded per build.
        source, build = os.path.join(self.work, "every"), os.path.join(self.work, "every build")
        self.write(source, {
            "CMakeLists.txt": "cmake_minimum_required(VERSION 3.20)\nproject(Every C)\n"
                              "find_package(Vestrel CONFIG REQUIRED)\n"
                              "add_library(lib STATIC lib_identity.c)\nvestrel_identity_header(lib)\n"
                              "set_target_properties(lib PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)\n"
                              "add_executable(eb main.c eb_identity.c)\nvestrel_identity_header(eb EVERY_BUILD)\n",
            "main.c": MAIN, "lib_identity.c": IDENTITY, "eb_identity.c": IDENTITY})
        self.configure(source, build)
        ledger = os.path.join(build, "vestrel-ledger")
        for round_ in (1, 2):
            self.ninja(build)
            self.check_program(build, "eb")
            guid = support.read_header(os.path.join(build, "lib_identity", "build_identity.h"))["guid"].lower()
            self.assertEqual([(m["guid"], m["target"], m["config"]) for m in support.marks(os.path.join(build, "liblib.a"))],
                             [(guid, "lib", "Release")])
            records = support.ledger(ledger)
            self.assertEqual(sorted(r["target"] for r in records), sorted(["eb", "lib"] * round_))
            self.assertEqual([r["guid"] for r in records if r["target"] == "lib"][-1], guid)

    def test_dirty_means_tracked_changes_and_the_ledger_goes_where_asked(self):
        source = os.path.join(self.work, "repo")
        self.write(source, {
            "CMakeLists.txt": "cmake_minimum_required(VERSION 3.20)\nproject(Repo C)\n"
                              "find_package(Vestrel CONFIG REQUIRED)\n"
                              "add_executable(app main.c app_identity.c)\nvestrel_identity_header(app)\n",
            "main.c": MAIN, "app_identity.c": IDENTITY})
        git = ["git", "-C", source, "-c", "user.name=t", "-c", "user.email=t@example.org"]
        support.run([*git, "init", "-q"])
        support.run([*git, "add", "."])
        support.run([*git, "commit", "-q", "-m", "one"])
        head = support.run([*git, "rev-parse", "HEAD"])[1].strip()
        # The build tree inside the work tree, not ignored: untracked outputs.
        build = os.path.join(source, "build")
        self.configure(source, build, "-DVESTREL_LEDGER=kept ledger")
        self.ninja(build)
        mark = self.check_program(build, "app")
        self.assertEqual((mark["revision"], mark["dirty"]), (head, "0"))
        [record] = support.ledger(os.path.join(build, "kept ledger"))
        self.assertEqual((record["revision"], record["dirty"]), (head, "0"))
        header = os.path.join(build, "app_identity", "build_identity.h")
        support.check_identified(self, self.vestrel_id, os.path.join(build, "app"), os.path.join(build, "kept ledger"),
                                 header, "app", "Release", head, "0")
        self.assertGreaterEqual(record["untracked"], 1)
        self.assertFalse(os.path.exists(os.path.join(build, "vestrel-ledger")))

        # An edited tracked file: dirty. The environment's ledger wins.
        with open(os.path.join(source, "main.c"), "a") as f:
            f.write("/* edited */\n")
        elsewhere = os.path.join(self.work, "ledger from the environment")
        self.ninja(build, env=dict(os.environ, VESTREL_LEDGER=elsewhere))
        mark = self.check_program(build, "app")
        self.assertEqual((mark["revision"], mark["dirty"]), (head, "1"))
        [record] = support.ledger(elsewhere)
        self.assertEqual((record["guid"], record["dirty"]), (mark["guid"], "1"))
        support.check_identified(self, self.vestrel_id, os.path.join(build, "app"), elsewhere, header, "app",
                                 "Release", head, "1")
        self.assertEqual(len(support.ledger(os.path.join(build, "kept ledger"))), 1)


def add_arguments(parser):
    support.add_build_arguments(parser)
    parser.add_argument("--vestrel", required=True)


if __name__ == "__main__":
    support.main(add_arguments)
