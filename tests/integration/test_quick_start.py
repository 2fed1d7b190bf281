"""The README's quick start, followed as a new user would: Vestrel installed
into a prefix, a project whose CMakeLists.txt holds the README's lines and
whose identity source its line, built with the README's commands, and the
program traced back by the README's vestrel-id command."""

import os
import re
import shlex
import unittest

import support
from support import options


def readme():
    with open(os.path.join(options.source_dir, "README.md")) as f:
        return f.read()


class QuickStartTest(unittest.TestCase):
    def test_the_quick_start_stamps_and_traces_a_program(self):
        text = readme()
        cmake_lines = re.findall(r"```cmake\n(.*?)```", text, re.S)
        self.assertEqual(len(cmake_lines), 1, "the README should show one CMake snippet")
        identity_line = re.search(r"`([^`]*= CODE_GUID;)`", text)
        self.assertIsNotNone(identity_line, "the README should show how identity.c uses the header")
        commands = re.search(r"```sh\n(cmake -S .*?)```", text, re.S)
        self.assertIsNotNone(commands, "the README should show how to build and trace the program")

        work = support.scratch_dir(self.addCleanup)
        prefix = os.path.join(work, "prefix")
        support.install(prefix)
        project = os.path.join(work, "project")
        os.makedirs(project)
        files = {
            "CMakeLists.txt": "cmake_minimum_required(VERSION 3.20)\nproject(app C)\n" + cmake_lines[0],
            "main.c": support.PRINTING_MAIN,
            "identity.c": support.PRINTING_IDENTITY,
        }
        # The identity source is the README's line at work.
        self.assertIn(identity_line.group(1), files["identity.c"])
        for name, content in files.items():
            with open(os.path.join(project, name), "w") as f:
                f.write(content)

        env = {**os.environ, "CC": options.cc, "PATH": os.path.join(prefix, "bin") + os.pathsep + os.environ["PATH"]}
        env.pop("VESTREL_LEDGER", None)
        script = commands.group(1).replace("<prefix>", shlex.quote(prefix))
        _, output = support.run(["sh", "-ec", script], cwd=project, env=env)

        guid = support.printed_guid(os.path.join(project, "build", "app"))
        header = support.read_header(os.path.join(project, "build", "app_identity", "build_identity.h"))
        self.assertEqual(header["guid"], guid)
        self.assertRegex(output, rf"(?m)^build/app: guid {guid.lower()} target app config ")


def add_arguments(parser):
    support.add_build_arguments(parser)


if __name__ == "__main__":
    support.main(add_arguments)
