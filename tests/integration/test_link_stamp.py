"""vestrel_identity_header() in its default mode, with one generator
(--generator): the header is stamped inside each link and nowhere else.

One consumer project holds every shape of target the mode serves, each
stamped, built two at a time (-j2) from an installed prefix:

  app      a C program with other sources and a static library it links
  plugin   a C++ shared library, its identity source named with SOURCE
  capp     a one-source C program (main() and the #include in one file)
  cxxapp   a one-source C++ program, its header under a path with a space
  mixed    a C program whose identity source is its only C++ file
  subapp   a C program made and stamped in a subdirectory

Each identity source takes definitions (one per configuration, one with a
quote in it) and an include directory from an interface library and keeps a text of the identity in
the binary, so the binary can be read back and compared with the header on
disk; the programs print it too. The project asks for an old policy level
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
target_compile_definitions(settings INTERFACE "FLAVOUR=\\"$<CONFIG>\\"" "QUOTED=\\"it's\\"")
add_library(helper STATIC helper.c)

set(APP_LINK_OPTIONS "" CACHE STRING "")
add_executable(app main.c identity.c)
target_link_libraries(app PRIVATE settings helper ${APP_LINK_OPTIONS})
vestrel_identity_header(app)

add_library(plugin SHARED plugin.cpp plugin_identity.cpp)
target_link_libraries(plugin PRIVATE settings)
set_target_properties(plugin PROPERTIES CXX_STANDARD 17 CXX_VISIBILITY_PRESET hidden)
vestrel_identity_header(plugin HEADER ids/plugin_id.h SOURCE plugin_identity.cpp)

add_executable(capp capp.c)
target_link_libraries(capp PRIVATE settings)
vestrel_identity_header(capp)

add_executable(cxxapp cxxapp.cpp)
target_link_libraries(cxxapp PRIVATE settings)
vestrel_identity_header(cxxapp HEADER "with space/cxx id.h")

add_executable(mixed mixed_main.c mixed_identity.cpp)
target_link_libraries(mixed PRIVATE settings)
vestrel_identity_header(mixed)

add_subdirectory(sub)
"""

SUB_PROJECT = """\
add_executable(subapp subapp.c)
target_link_libraries(subapp PRIVATE settings)
vestrel_identity_header(subapp)
"""

IDENTITY_TEXT = """\
#include "settings.h"
#include "{header}"
#define TEXT2(...) #__VA_ARGS__
#define TEXT(...) TEXT2(__VA_ARGS__)
{linkage} const char {name}[] = "IDENTITY " TEXT(CODE_GUID) " " FLAVOUR " " QUOTED " " SETTINGS_MARK " {edit}";
"""

PRINT_MAIN = '#include <stdio.h>\nint main(void) {{ printf("%s\\n", {name}); return 0; }}\n'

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
    "capp.c": IDENTITY_TEXT.format(header="build_identity.h", linkage="static", name="capp_identity", edit="v1")
    + PRINT_MAIN.format(name="capp_identity"),
    "cxxapp.cpp": IDENTITY_TEXT.format(header="cxx id.h", linkage="static", name="cxxapp_identity", edit="v1")
    + "#include <iostream>\nint main() { std::cout << cxxapp_identity << std::endl; }\n",
    # The C++ file needs the C++ runtime (std::string, exceptions): the
    # program must still be linked as C++.
    "mixed_identity.cpp": IDENTITY_TEXT.format(header="build_identity.h", linkage="extern", name="text", edit="v1")
    + '#include <string>\nstatic const std::string copy(text);\nextern "C" const char *mixed_identity(void) '
    "{ return copy.c_str(); }\n",
    "mixed_main.c": '#include <stdio.h>\nconst char *mixed_identity(void);\n'
    'int main(void) { printf("%s\\n", mixed_identity()); return 0; }\n',
    "sub/CMakeLists.txt": SUB_PROJECT,
    "sub/subapp.c": IDENTITY_TEXT.format(header="build_identity.h", linkage="static", name="subapp_identity", edit="v1")
    + PRINT_MAIN.format(name="subapp_identity"),
}

# Each stamped target: (binary, header), relative to the build directory,
# {config} standing for the configuration's directory (empty with a
# single-config generator); whether it is a program that prints its identity.
TARGETS = {
    "app": ("{config}app", "app_identity/{config}build_identity.h", True),
    "plugin": ("{config}libplugin.so", "ids/{config}plugin_id.h", False),
    "capp": ("{config}capp", "capp_identity/{config}build_identity.h", True),
    "cxxapp": ("{config}cxxapp", "with space/{config}cxx id.h", True),
    "mixed": ("{config}mixed", "mixed_identity/{config}build_identity.h", True),
    "subapp": ("sub/{config}subapp", "sub/subapp_identity/{config}build_identity.h", True),
}
ALL = set(TARGETS)

IDENTITY = re.compile(rb"IDENTITY \{((?:0x[0-9A-F]{2},){7}0x[0-9A-F]{2})\} (\w+) it's settings (v\d)")


def multi_config():
    return "Multi-Config" in options.generator


def configs():
    return CONFIGS if multi_config() else ["Debug"]


class LinkStampTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = support.scratch_dir(cls.addClassCleanup)
        cls.prefix = os.path.join(work, "prefix")
        support.install(cls.prefix)
        cls.vestrel = os.path.join(cls.prefix, "bin", "vestrel")
        cls.source = os.path.join(work, "project")
        for path, text in {"CMakeLists.txt": PROJECT, **SOURCES}.items():
            cls.write(path, text)
        cls.build_dir = os.path.join(work, "build")
        cls.configure_output = cls.configure()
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
                "-DCMAKE_CXX_FLAGS=-Wall -Werror",
                *(
                    [f"-DCMAKE_CONFIGURATION_TYPES={';'.join(CONFIGS)}", "-DCMAKE_CROSS_CONFIGS=all",
                     "-DCMAKE_DEFAULT_CONFIGS=all"]
                    if multi_config()
                    else ["-DCMAKE_BUILD_TYPE=Debug"]
                ),
                *extra,
            ]
        )
        return output

    @classmethod
    def build(cls, *tool_args, expect=0):
        """Builds every configuration, two jobs at a time; returns the output."""
        extra = ["--", *tool_args] if tool_args else []
        return support.run([options.cmake, "--build", cls.build_dir, "--parallel", "2", *extra], expect=expect)[1]

    def failed_build(self):
        """Builds what it can; returns the output after checking the build
        failed."""
        status, output = support.run([options.cmake, "--build", self.build_dir, "--parallel", "2"], expect=None)
        self.assertNotEqual(status, 0, f"the build reported success:\n{output}")
        return output

    def path(self, pattern, config):
        return os.path.join(self.build_dir, pattern.format(config=config + "/" if multi_config() else ""))

    def identities(self):
        """{(config, target): (guid as 16 hex digits, edit)} read from each
        binary, after checking that it agrees with its header and with what
        the program prints."""
        seen = {}
        for config in configs():
            for target, (binary, header, prints) in TARGETS.items():
                path = self.path(binary, config)
                with open(path, "rb") as f:
                    matches = set(IDENTITY.findall(f.read()))
                self.assertEqual(len(matches), 1, f"{path} should hold one identity text")
                raw_guid, flavour, edit = (m.decode() for m in matches.pop())
                guid = raw_guid.replace("0x", "").replace(",", "")
                fields = support.read_header(self.path(header, config))
                self.assertEqual(guid, fields["guid"], f"{path} and its header disagree")
                self.assertEqual(flavour, config, "the identity source missed a per-configuration definition")
                # Vestrel's mark: the same GUID, the target and its configuration.
                self.assertEqual([(m["guid"], m["target"], m["config"]) for m in support.marks(path)],
                                 [(guid.lower(), target, config)], f"{path}'s mark")
                if prints:
                    _, output = support.run([path])
                    self.assertEqual(output.strip(), f"IDENTITY {{{raw_guid}}} {flavour} it's settings {edit}")
                seen[(config, target)] = (guid, edit)
        return seen

    def contents(self):
        out = {}
        for config in configs():
            for target, (binary, _, _) in TARGETS.items():
                with open(self.path(binary, config), "rb") as f:
                    out[(config, target)] = f.read()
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
        binaries = {os.path.basename(b) for b, _, _ in TARGETS.values()}
        real = [t for t in ran if t.endswith((".o", ".so", ".h", "record")) or os.path.basename(t) in binaries]
        self.assertEqual(real, [], output)
        self.assertNotIn("Linking", output)

    def assert_relinked(self, before, after, relinked):
        for key in after:
            if key[1] in relinked:
                self.assertNotEqual(after[key][0], before[key][0], f"{key} was not stamped again")
            else:
                self.assertEqual(after[key], before[key], f"{key} changed")

    def test_configures_quietly_in_the_default_mode(self):
        self.assertNotIn("Warning", self.configure_output)
        self.assertNotIn("stamping on every build", self.configure_output)

    def test_a_build_that_changes_nothing_runs_nothing(self):
        identities = self.identities()
        before = self.contents()
        self.assert_no_work(self.build(*self.explain))
        self.assertEqual(self.contents(), before)
        self.assertEqual(self.identities(), identities)
        # Every link is a stamp of its own: targets, and configurations built
        # in one run, do not share an identity.
        guids = [guid for guid, _ in identities.values()]
        self.assertEqual(len(set(guids)), len(guids), identities)

    def test_each_relink_carries_a_new_identity(self):
        # What makes a program relink: one of its sources, a library it links,
        # its link flags, its identity source, a new Vestrel. Each gives the
        # relinked binaries a new identity and leaves the others alone.
        def touch(*paths):
            return lambda: [self.touch(p) for p in paths]

        # Changes to several targets at once, to build less: each target
        # still shows whether it was relinked or left alone.
        cases = [
            ("unrelated sources", touch("main.c", "plugin.cpp", "mixed_main.c", "sub/subapp.c"),
             {"app", "plugin", "mixed", "subapp"}),
            ("one-source programs", touch("capp.c", "cxxapp.cpp"), {"capp", "cxxapp"}),
            ("linked library", touch("helper.c"), {"app"}),
            ("link flags", lambda: self.configure("-DAPP_LINK_OPTIONS=-Wl,--as-needed"), {"app"}),
            ("identity source", lambda: self.write("plugin_identity.cpp", SOURCES["plugin_identity.cpp"].replace(
                "v1", "v2")), {"plugin"}),
            ("header the identity sources include", touch("settings dir/settings.h"), ALL),
            ("a new Vestrel", lambda: os.utime(self.vestrel), ALL),
        ]
        for name, change, relinked in cases:
            with self.subTest(name):
                before = self.identities()
                change()
                output = self.build()
                self.assertNotIn("build identity header generator", output, "the banner belongs in the log only when a stamp fails")
                self.assert_relinked(before, self.identities(), relinked)
                # The stamp leaves nothing behind for the next build to do.
                self.assert_no_work(self.build(*self.explain))
        self.assertEqual({edit for _, edit in self.identities().values()}, {"v1", "v2"})

    def test_deleted_build_files_are_made_again(self):
        # Whatever the function's rules made, deleted, is made again by the
        # next build, which stamps the target as usual.
        config = CONFIGS[0] + "/" if multi_config() else ""
        # What is deleted, of which target; whether the build system itself
        # makes it again (else the target's next link does, here after an
        # edit of its source).
        cases = [
            ("compile record", "capp", f"CMakeFiles/capp_vestrel/{config}record", None),
            ("placeholder header", "cxxapp", f"CMakeFiles/cxxapp_vestrel/{config}placeholder/cxx id.h", None),
            ("work directory", "mixed", "CMakeFiles/mixed_vestrel", None),
            ("header", "subapp", f"sub/subapp_identity/{config}build_identity.h", "sub/subapp.c"),
            ("header directory", "app", "app_identity", "main.c"),
        ]
        before = self.identities()
        for _, _, path, edit in cases:
            support.remove(os.path.join(self.build_dir, path))
            if edit:
                self.touch(edit)
        self.build()
        after = self.identities()
        for name, target, _, _ in cases:
            with self.subTest(name):
                self.assertNotEqual(after[(CONFIGS[0], target)], before[(CONFIGS[0], target)])
        self.assertEqual(after[(CONFIGS[0], "plugin")], before[(CONFIGS[0], "plugin")])
        self.assert_no_work(self.build(*self.explain))

    def test_a_failed_stamp_fails_the_link_and_keeps_the_old_binary(self):
        headers = [self.path(TARGETS["app"][1], c) for c in configs()]
        before = self.contents()
        for header in headers:
            os.chmod(header, 0o444)  # Vestrel refuses read-only targets, even for root
            self.addCleanup(os.chmod, header, 0o644)
        self.touch("main.c")
        output = self.failed_build()
        self.assertIn("Can't open: app_identity/", output)
        self.assertIn("build identity header generator", output, "a failed stamp shows the tool's whole output")
        self.assertRegex(output, r"vestrel-link: stamping .*build_identity.h failed \(status 1\)")
        after = self.contents()
        for key in before:
            if key[1] == "app":
                self.assertEqual(after[key], before[key], "the program was linked although its stamp failed")
        for header in headers:
            os.chmod(header, 0o644)
        self.build()
        self.identities()

    def test_a_failed_compile_in_the_link_fails_the_link(self):
        # The identity source fails to compile against a real header once a
        # marker file exists; the build system's own compile (against the
        # placeholder) is not run again, as nothing it read changed.
        broken = IDENTITY_TEXT.format(header="build_identity.h", linkage="static", name="capp_identity", edit="v1") + (
            '#if __has_include("break_the_stamp.h") && COMPILE_TIME_DATE_INT != 0\n'
            "#error the identity source does not compile against this header\n#endif\n"
        ) + PRINT_MAIN.format(name="capp_identity")
        self.write("capp.c", broken)
        self.build()
        identities = self.identities()
        before = self.contents()
        marker = os.path.join(self.source, "settings dir", "break_the_stamp.h")
        open(marker, "w").close()
        self.addCleanup(lambda: os.path.exists(marker) and os.remove(marker))
        self.touch("settings dir/settings.h")
        os.utime(os.path.join(self.source, "capp.c"), (0, 0))  # unchanged, old
        output = self.failed_build()
        self.assertIn("the identity source does not compile against this header", output)
        self.assertIn("vestrel-link: compiling the identity source against", output)
        after = self.contents()
        for config in configs():
            self.assertEqual(after[(config, "capp")], before[(config, "capp")], "linked although its compile failed")
        os.remove(marker)
        self.build()
        self.assertNotEqual(self.identities()[(CONFIGS[0], "capp")], identities[(CONFIGS[0], "capp")])


def add_arguments(parser):
    parser.add_argument("--generator", required=True)
    support.add_build_arguments(parser)


if __name__ == "__main__":
    support.main(add_arguments)
