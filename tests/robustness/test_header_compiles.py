#!/usr/bin/env python3
"""The header holds awkward values (quotes, backslashes, control bytes, "*/"
and line splices in the path) and still compiles without a warning under gcc
and clang in every C and C++ standard, with the values coming out byte for
byte. The header is rendered through the library by render_header, since the
password database rarely holds such names."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

RENDER = None
HERE = os.path.dirname(os.path.abspath(__file__))
# Seconds any one compile or run may take.
HANG = 120
WARNINGS = ["-Wall", "-Wextra", "-pedantic", "-Werror"]
C_STANDARDS = ["c89", "c99", "c11", "c17"]
CXX_STANDARDS = ["c++98", "c++11", "c++17", "c++20"]

# (what it exercises, path as given, user name)
VALUES = [
    ("quote and backslash, comment closer", b"inc/x*/y/*z.h", b'DOMAIN\\j"o'),
    ("control bytes and trigraphs", b"id.h", b"t\tn\nq??=x??/\x01\x7f9"),
    ("line splice between * and /", b"dir*\\\n/x.h", b"plain"),
    ("line splice between / and *", b"a/\\\n*b.h", b"plain"),
    ("blank inside the splice", b"c*\\ \t\r\n/d.h", b"plain"),
    ("path ending in a backslash", b"C:\\builds\\", b"x"),
    ("control bytes in the path", b"ctl\x01\x0b\x0c\r\x1b\x7f.h", b"x"),
    ("trigraphs in the path", b"??/\n??=x??'.h", b"x"),
    ("UTF-8 name and path", "r\u00e9p/\u00e9t\u00e9.h".encode(), "Jos\u00e9".encode()),
    ("empty name", b"id.h", b""),
    ("longest name", b"id.h", (b'\\"' * 130)[:259]),
]


def consumer_source(count):
    """A program that includes headers id_0.h .. id_<count-1>.h one after the
    other (clearing the guard and macros in between) and prints, for each, the
    user name in hex, the time text, the time stamp and the GUID bytes."""
    lines = ["#include <stdio.h>", ""]
    for i in range(count):
        lines += [
            '#include "id_%d.h"' % i,
            "static const unsigned char guid_%d[] = CODE_GUID;" % i,
            "static const char name_%d[] = USER_NAME;" % i,
            "static const char text_%d[] = COMPILE_TIME_DATE_STR;" % i,
            "static const unsigned long stamp_%d = COMPILE_TIME_DATE_INT;" % i,
            "#undef VESTREL_H",
            "#undef CODE_GUID",
            "#undef COMPILE_TIME_DATE_STR",
            "#undef COMPILE_TIME_DATE_INT",
            "#undef USER_NAME",
            "",
        ]
    lines += [
        "static void print(const char* name, size_t size, const char* text, unsigned long stamp,",
        "                  const unsigned char* guid) {",
        "  size_t i;",
        "  for (i = 0; i + 1 < size; ++i) printf(\"%02x\", (unsigned)(unsigned char)name[i]);",
        "  printf(\" %s %08lX \", text, stamp);",
        "  for (i = 0; i < 8; ++i) printf(\"%02X\", (unsigned)guid[i]);",
        "  printf(\"\\n\");",
        "}",
        "",
        "int main(void) {",
    ]
    lines += ["  print(name_%d, sizeof name_%d, text_%d, stamp_%d, guid_%d);" % ((i,) * 5) for i in range(count)]
    lines += ["  return 0;", "}", ""]
    return "\n".join(lines)


class HeaderCompiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vestrel-compile-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_awkward_values_compile_everywhere(self):
        for i, (_, path, user) in enumerate(VALUES):
            subprocess.run([RENDER, os.path.join(self.dir, "id_%d.h" % i), path, user], check=True, timeout=HANG)
        source = os.path.join(self.dir, "consumer.c")
        with open(source, "w") as f:
            f.write(consumer_source(len(VALUES)))
        expected = b"".join(
            user.hex().encode() + b" Tue Mar 09 14:05:07 2004 404DCF13 8A3F00C15E7209D4\n" for _, _, user in VALUES
        )

        compilers = [("gcc", "c", C_STANDARDS), ("clang", "c", C_STANDARDS),
                     ("g++", "c++", CXX_STANDARDS), ("clang++", "c++", CXX_STANDARDS)]
        for compiler, language, standards in compilers:
            for standard in standards:
                with self.subTest(compiler=compiler, standard=standard):
                    program = os.path.join(self.dir, "consumer-%s-%s" % (compiler, standard))
                    build = subprocess.run(
                        [compiler, "-x", language, "-std=" + standard, *WARNINGS, "-I", self.dir, source,
                         "-o", program],
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                        timeout=HANG,
                    )
                    self.assertEqual(build.returncode, 0, build.stdout.decode(errors="replace"))
                    output = subprocess.run([program], stdout=subprocess.PIPE, check=True, timeout=HANG).stdout
                    for (what, _, _), got, want in zip(VALUES, output.splitlines(), expected.splitlines()):
                        self.assertEqual(got, want, what)
                    self.assertEqual(output, expected)


def main():
    global RENDER
    parser = argparse.ArgumentParser()
    parser.add_argument("--render", required=True)
    args, rest = parser.parse_known_args()
    RENDER = os.path.abspath(args.render)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
