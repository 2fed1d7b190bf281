"""vestrel_identity_header() in its default mode, with one generator
(--generator): the header is stamped inside each link and nowhere else.

The project has a C program and a C++ shared library, each stamped, built two
at a time (-j2). Their identity sources take a definition and an include
directory from an interface library (per configuration) and keep a text of
the identity in the binary, so the binary can be read back and compared
with the header on disk. The project asks for an old policy level
(cmake_minimum_required 3.0).
"""

import os
import re
import unittest

import support
from support import options

CONFIGS = ["Debug", "Release"]

PROJECT = """\
cmake_minimum_required(VERSION 3.0)
project(LinkStamp C CXX)
find_package(Vestrel CONFIG REQUIRED)

add_library(settings INTERFACE)
target_include_directories(settings INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/settings dir")
target_compile_definitions(settings INTERFACE "FLAVOUR=\\"$<CONFIG>\\"")
add_library(helper STATIC helper.c)

set(APP_LINK_OPTIONS "" CACHE STRING "")
add_executable(app main.c identity.c)
target_link_libraries(app PRIVATE settings helper ${APP_LINK_OPTIONS})
vestrel_identity_header(app)

add_library(plugin SHARED plugin.cpp plugin_identity.cpp)
target_link_libraries(plugin PRIVATE settings)
set_target_properties(plugin PROPERTIES CXX_STANDARD 17 CXX_VISIBILITY_PRESET hidden)
vestrel_identity_header(plugin HEADER ids/plugin_id.h SOURCE plugin_identity.cpp)
"""

IDENTITY_TEXT = """\
#include "settings.h"
#include "{header}"
#define TEXT2(...) #__VA_ARGS__
#define TEXT(...) TEXT2(__VA_ARGS__)
{linkage} const char {name}[] = "IDENTITY " TEXT(CODE_GUID) " " FLAVOUR " " SETTINGS_MARK " {edit}";
"""

SOURCES = {
    "settings dir/settings.h": '#define SETTINGS_MARK "settings"\n',
    "helper.c": "int helper(void) { return 1; }\n",
    "identity.c": IDENTITY_TEXT.format(header="build_identity.h", linkage="", name="app_identity", edit="v1"),
    "main.c": (
        "#include <stdio.h>\n"
        "extern const char app_identity[];\n"
        "int helper(void);\n"
        'int main(void) { printf("%s\\n", app_identity); return helper() - 1; }\n'
    ),
    "plugin_identity.cpp": IDENTITY_TEXT.format(
        header="plugin_id.h", linkage='extern "C" __attribute__((visibility("default")))', name="plugin_identity", edit="v1"
    ),
    "plugin.cpp": 'extern "C" __attribute__((visibility("default"))) int plugin_answer() { return 42; }\n',
}

IDENTITY = re.compile(rb"IDENTITY \{((?:0x[0-9A-F]{2},){7}0x[0-9A-F]{2})\} (\w+) settings (v\d)")


def multi_config():
    return "Multi-Config" in options.generator


class LinkStampTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = support.scratch_dir(cls.addClassCleanup)
        cls.prefix = os.path.join(work, "prefix")
        support.install(cls.prefix)
        cls.source = os.path.join(work, "project")
        for path, text in {"CMakeLists.txt": PROJECT, **SOURCES}.items():
            cls.write(path, text)
        cls.build_dir = os.path.join(work, "build")
        cls.configure()
        cls.build()

    @classmethod
    def write(cls, path, text):
        path = os.path.join(cls.source, path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    @classmethod
    def configure(cls, *extra):
        _, output = support.run(
            [
                options.cmake,
                "-S", cls.source,
                "-B", cls.build_dir,
                "-G", options.generator,
                f"-DCMAKE_C_COMPILER={options.cc}",
                f"-DCMAKE_CXX_COMPILER={options.cxx}",
                f"-DCMAKE_PREFIX_PATH={cls.prefix}",
                "-DCMAKE_C_FLAGS=-Wall -Werror",
                *(
                    [f"-DCMAKE_CONFIGURATION_TYPES={';'.join(CONFIGS)}", "-DCMAKE_CROSS_CONFIGS=all",
                     "-DCMAKE_DEFAULT_CONFIGS=all"]
                    if multi_config()
                    else ["-DCMAKE_BUILD_TYPE=Debug"]
                ),
                *extra,
            ]
        )
        # The default mode is available here: no word of a fallback.
        assert "stamping on every build" not in output, output

    @classmethod
    def build(cls, *tool_args):
        """Builds every configuration, two jobs at a time; returns the output."""
        extra = ["--", *tool_args] if tool_args else []
        return support.run([options.cmake, "--build", cls.build_dir, "--parallel", "2", *extra])[1]

    def binaries(self):
        """{(config, program): path} of the two stamped binaries."""
        found = {}
        for config in CONFIGS if multi_config() else ["Debug"]:
            sub = config if multi_config() else ""
            found[(config, "app")] = os.path.join(self.build_dir, sub, "app")
            found[(config, "plugin")] = os.path.join(self.build_dir, sub, "libplugin.so")
        return found

    def header(self, config, program):
        name = {"app": "app_identity/build_identity.h", "plugin": "ids/plugin_id.h"}[program]
        folder, base = os.path.split(name)
        if multi_config():
            folder = os.path.join(folder, config)
        return support.read_header(os.path.join(self.build_dir, folder, base))

    def identities(self):
        """{(config, program): (guid as 16 hex digits, flavour, edit)} read
        from each binary, after checking that it agrees with its header."""
        seen = {}
        for (config, program), path in self.binaries().items():
            with open(path, "rb") as f:
                matches = IDENTITY.findall(f.read())
            self.assertEqual(len(matches), 1, f"{path} should hold one identity text")
            guid, flavour, edit = (m.decode() for m in matches[0])
            guid = guid.replace("0x", "").replace(",", "")
            self.assertEqual(guid, self.header(config, program)["guid"], f"{path} and its header disagree")
            self.assertEqual(flavour, config, "the identity source missed a per-configuration definition")
            seen[(config, program)] = (guid, flavour, edit)
        return seen

    def contents(self):
        out = {}
        for key, path in self.binaries().items():
            with open(path, "rb") as f:
                out[key] = f.read()
        return out

    def touch(self, path):
        os.utime(os.path.join(self.source, path))

    @property
    def explain(self):
        """Build tool options that make it name each step it runs, and why."""
        return ["-d", "explain"] if options.generator.startswith("Ninja") else ["--trace"]

    def assert_no_work(self, output):
        if options.generator.startswith("Ninja"):
            self.assertIn("ninja: no work to do.", output)
            return
        # make --trace names every target whose recipe runs; only CMake's own
        # phony bookkeeping may appear.
        ran = re.findall(r"(?:update target|target) '([^']*)'", output)
        real = [t for t in ran if t.endswith((".o", ".so", "/app", ".h")) or t in ("app", "libplugin.so")]
        self.assertEqual(real, [], output)
        self.assertNotIn("Linking", output)

    def test_a_build_that_changes_nothing_runs_nothing(self):
        identities = self.identities()
        before = self.contents()
        self.assert_no_work(self.build(*self.explain))
        self.assertEqual(self.contents(), before)
        self.assertEqual(self.identities(), identities)
        # Every link is a stamp of its own: configurations built in one run
        # do not share an identity.
        guids = [guid for guid, _, _ in identities.values()]
        self.assertEqual(len(set(guids)), len(guids), identities)

    def test_each_relink_carries_a_new_identity(self):
        # What makes a program relink: one of its sources, a library it links,
        # its link flags, its identity source. Each gives the relinked
        # binaries a new identity and leaves the others alone.
        cases = [
            ("unrelated source", lambda: self.touch("main.c"), {"app"}),
            ("linked library", lambda: self.touch("helper.c"), {"app"}),
            ("link flags", lambda: self.configure("-DAPP_LINK_OPTIONS=-Wl,--as-needed"), {"app"}),
            ("C++ library source", lambda: self.touch("plugin.cpp"), {"plugin"}),
            ("identity source", lambda: self.write("plugin_identity.cpp", SOURCES["plugin_identity.cpp"].replace(
                "v1", "v2")), {"plugin"}),
            ("header the identity source includes", lambda: self.touch("settings dir/settings.h"), {"app", "plugin"}),
        ]
        for name, change, relinked in cases:
            with self.subTest(name):
                before = self.identities()
                objects_before = support.object_times(self.build_dir)
                change()
                output = self.build()
                self.assertNotIn("build identity header generator", output, "the banner belongs in the log only when a stamp fails")
                after = self.identities()
                for key in after:
                    if key[1] in relinked:
                        self.assertNotEqual(after[key][0], before[key][0], key)
                    else:
                        self.assertEqual(after[key], before[key], key)
                # Only the link-time objects of the relinked targets are new,
                # besides what the change itself rebuilt.
                rewritten = support.rewritten(objects_before, support.object_times(self.build_dir))
                stamped = {p for p in rewritten if "_vestrel/" in p}
                self.assertEqual(len(stamped), len(relinked) * (len(CONFIGS) if multi_config() else 1), rewritten)
                # The stamp leaves nothing behind for the next build to do.
                self.assert_no_work(self.build(*self.explain))
        self.assertEqual({edit for _, _, edit in self.identities().values()} , {"v1", "v2"})

    def test_a_failed_stamp_fails_the_link_and_keeps_the_old_binary(self):
        headers = [os.path.join(self.build_dir, "app_identity", c, "build_identity.h") for c in CONFIGS] \
            if multi_config() else [os.path.join(self.build_dir, "app_identity", "build_identity.h")]
        before = self.contents()
        for header in headers:
            os.chmod(header, 0o444)  # Vestrel refuses read-only targets, even for root
            self.addCleanup(os.chmod, header, 0o644)
        self.touch("main.c")
        status, output = support.run([options.cmake, "--build", self.build_dir, "--parallel", "2"], expect=None)
        self.assertNotEqual(status, 0, output)
        self.assertIn("Can't open: build_identity.h", output)
        self.assertIn("build identity header generator", output, "a failed stamp shows the tool's whole output")
        after = self.contents()
        for key in before:
            if key[1] == "app":
                self.assertEqual(after[key], before[key], "the program was linked although its stamp failed")
        for header in headers:
            os.chmod(header, 0o644)
        self.build()
        self.identities()


def add_arguments(parser):
    parser.add_argument("--generator", required=True)
    support.add_build_arguments(parser)


if __name__ == "__main__":
    support.main(add_arguments)
