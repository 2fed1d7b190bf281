"""A Cortex-M firmware (examples/firmware: QEMU's lm3s6965evb, a linker
script with FLASH and RAM) built with Debian's arm-none-eabi-gcc and stamped
through CMake, Make and Meson.

- One table of builds: --gc-sections on and off, -fdata-sections on and
  off, LTO, --orphan-handling=error and =warn, all with -Werror, on a
  vendor-style script that does not name the mark; and the example's script,
  which places the mark at a fixed address. Each builds without a warning,
  runs under qemu-system-arm -semihosting printing the GUID of its header,
  and vestrel-id names that GUID and the target from the .elf, the .bin,
  the .hex and the .srec, as objcopy writes them. The fixed row's mark is at
  its address in the .bin.
- A link whose script discards the mark fails the build naming the
  --gc-sections and KEEP causes, and leaves no .elf, .bin or .hex: the
  target's own objcopy step never runs.
"""

import os
import re
import shutil
import subprocess
import unittest

import support
from support import options

SOURCES = ["startup.c", "main.c", "identity.c"]
WARNINGS = ["-Os", "-Wall", "-Wextra", "-Werror"]
FDATA = ["-ffunction-sections", "-fdata-sections"]
GC = ["-Wl,--gc-sections"]
# The example's script without its slot: the mark falls to *(.rodata*), as
# in a vendor's script that knows nothing of Vestrel.
SLOT = re.compile(r"\n  /\* Vestrel's mark.*?\n  ASSERT\([^\n]*\n", re.S)

# name: (compile options, link options, script)
ROWS = {
    "gc": (FDATA, GC + ["-Wl,--orphan-handling=error"], "vendor.ld"),
    "no_gc": (FDATA, [], "vendor.ld"),
    "no_fdata": ([], GC, "vendor.ld"),
    "lto": (["-flto"] + FDATA, ["-flto"] + GC + ["-Wl,--orphan-handling=error"], "vendor.ld"),
    "orphan_warn": (FDATA, GC + ["-Wl,--orphan-handling=warn"], "vendor.ld"),
    "fixed": (FDATA, GC + ["-Wl,--orphan-handling=error"], "firmware.ld"),
}
FIXED_ADDRESS = 0x40


def example_dir():
    return os.path.join(options.source_dir, "examples", "firmware")


def tool(name):
    return shutil.which(name)


class FirmwareTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [t for t in ("arm-none-eabi-gcc", "arm-none-eabi-objcopy", "qemu-system-arm") if not tool(t)]
        if missing:
            raise unittest.SkipTest(f"{', '.join(missing)} not installed (gcc-arm-none-eabi, qemu-system-arm)")
        cls.work = support.scratch_dir(cls.addClassCleanup)
        cls.prefix = os.path.join(cls.work, "prefix")
        support.install(cls.prefix)
        cls.vestrel = os.path.join(cls.prefix, "bin", "vestrel")
        cls.vestrel_link = os.path.join(cls.prefix, "bin", "vestrel-link")
        cls.vestrel_id = os.path.join(cls.prefix, "bin", "vestrel-id")
        cls.example = example_dir()
        with open(os.path.join(cls.example, "firmware.ld")) as f:
            example = f.read()
        vendor, count = SLOT.subn("\n", example)
        assert count == 1, "the example's script has no slot for the mark"
        cls.scripts = {"firmware.ld": os.path.join(cls.example, "firmware.ld"),
                       "vendor.ld": os.path.join(cls.work, "vendor.ld"),
                       "discard.ld": os.path.join(cls.work, "discard.ld")}
        with open(cls.scripts["vendor.ld"], "w") as f:
            f.write(vendor)
        with open(cls.scripts["discard.ld"], "w") as f:
            f.write(vendor.replace("SECTIONS\n{\n", "SECTIONS\n{\n  /DISCARD/ : { *(.rodata.vestrel_mark) }\n"))

    def run_firmware(self, elf):
        """The GUID the firmware prints under QEMU."""
        proc = subprocess.run(
            ["qemu-system-arm", "-M", "lm3s6965evb", "-nographic", "-monitor", "none", "-serial", "none",
             "-semihosting", "-kernel", elf],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        # QEMU writes what semihosting prints to its standard error.
        match = re.search(r"^GUID ([0-9a-f]{16})$", proc.stderr.decode(), re.M)
        self.assertTrue(match, f"{elf} printed no GUID: {proc.stdout!r} {proc.stderr!r}")
        return match.group(1)

    def identify(self, path):
        """vestrel-id's reading of |path|, by its mark alone: (guid, target)."""
        env = dict(os.environ)
        env.pop("VESTREL_LEDGER", None)
        proc = subprocess.run([self.vestrel_id, path], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(proc.returncode, 0, proc.stdout.decode() + proc.stderr.decode())
        # An image names the address the mark is placed at and its format.
        image = {".hex": "Intel HEX", ".srec": "S-record"}.get(os.path.splitext(path)[1])
        where = rf" at 0x[0-9a-f]{{8}} \({image}\)" if image else ""
        match = re.match(rf".*: guid ([0-9a-f]{{16}}){where} target (\S+) ", proc.stdout.decode())
        self.assertTrue(match, proc.stdout.decode())
        return match.group(1), match.group(2)

    def check_images(self, elf, target, header):
        """The firmware runs printing its header's GUID, and each image of it
        names that GUID and |target|."""
        guid = support.read_header(header)["guid"].lower()
        self.assertEqual(self.run_firmware(elf), guid)
        base = elf[:-len(".elf")]
        support.run(["arm-none-eabi-objcopy", "-O", "binary", elf, base + ".bin"])
        for kind, suffix in (("ihex", ".hex"), ("srec", ".srec")):
            support.run(["arm-none-eabi-objcopy", "-O", kind, elf, base + suffix])
        for image in (elf, base + ".bin", base + ".hex", base + ".srec"):
            with self.subTest(image=os.path.basename(image)):
                self.assertEqual(self.identify(image), (guid, target))
        return guid

    def test_cmake_table(self):
        source, build = os.path.join(self.work, "cmake"), os.path.join(self.work, "cmake build")
        os.makedirs(source)
        lines = ["cmake_minimum_required(VERSION 3.20)", "project(Firmware C)",
                 "find_package(Vestrel CONFIG REQUIRED)"]
        rows = dict(ROWS, broken=(FDATA, GC, "discard.ld"))
        for name, (compile_options, link_options, script) in rows.items():
            # Each target's identity source is its own, as the link's stamp
            # needs.
            shutil.copy(os.path.join(self.example, "identity.c"), os.path.join(source, f"{name}_identity.c"))
            sources = " ".join(f'"{self.example}/{s}"' for s in SOURCES if s != "identity.c")
            sources += f" {name}_identity.c"
            lines += [
                f"add_executable({name} {sources})",
                f"set_target_properties({name} PROPERTIES SUFFIX .elf)",
                f"target_compile_options({name} PRIVATE {' '.join(WARNINGS + compile_options)})",
                f'target_link_options({name} PRIVATE "-T{self.scripts[script]}" {" ".join(link_options)})',
                # The target's own images, made before the function is called.
                f"add_custom_command(TARGET {name} POST_BUILD COMMAND ${{CMAKE_OBJCOPY}} -O binary "
                f"$<TARGET_FILE:{name}> {name}.bin COMMAND ${{CMAKE_OBJCOPY}} -O ihex $<TARGET_FILE:{name}> "
                f"{name}.hex VERBATIM)",
                f"target_include_directories({name} PRIVATE \"{self.example}\")",
                f"vestrel_identity_header({name})",
            ]
        lines.append("set_target_properties(broken PROPERTIES EXCLUDE_FROM_ALL ON)")
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        _, output = support.run([options.cmake, "-S", source, "-B", build, "-G", "Ninja",
                                 f"-DCMAKE_TOOLCHAIN_FILE={self.example}/arm-none-eabi.cmake",
                                 f"-DVestrel_DIR={self.prefix}/lib/cmake/Vestrel",
                                 f"-DVESTREL_HOST_EXECUTABLE={self.vestrel}"])
        self.assertNotIn("stamping on every build", output)
        _, output = support.run([options.cmake, "--build", build, "--parallel", "2"])
        self.assertNotIn("warning", output.lower())
        for name in ROWS:
            with self.subTest(row=name):
                self.check_images(os.path.join(build, f"{name}.elf"), name,
                                         os.path.join(build, f"{name}_identity", "build_identity.h"))
        # The mark at the address the example's script gives it.
        with open(os.path.join(build, "fixed.bin"), "rb") as f:
            f.seek(FIXED_ADDRESS)
            slot = f.read(768)
        with open(os.path.join(build, "fixed.slot"), "wb") as f:
            f.write(slot)
        self.assertTrue(slot.startswith(support.MARK_MAGIC), slot[:32])
        self.assertEqual([m["guid"] for m in support.marks(os.path.join(build, "fixed.slot"))],
                         [self.identify(os.path.join(build, "fixed.elf"))[0]])
        # The HEX file says where the mark sits in flash.
        proc = subprocess.run([self.vestrel_id, os.path.join(build, "fixed.hex")], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertIn(f" at 0x{FIXED_ADDRESS:08x} (Intel HEX) target fixed ", proc.stdout.decode())

        # The script discards the mark: the link fails naming the causes,
        # and nothing flashable is left.
        _, output = support.run([options.cmake, "--build", build, "--target", "broken"], expect=1)
        self.assertIn(f"vestrel-link: {os.path.join(build, 'broken.elf')} does not carry the mark", output)
        self.assertIn("dropped by --gc-sections (the link must keep -u vestrel_mark_broken)", output)
        self.assertIn("place it with KEEP(*(.rodata.vestrel_mark))", output)
        for image in ("broken.elf", "broken.bin", "broken.hex"):
            self.assertFalse(os.path.exists(os.path.join(build, image)), image)

    def test_make_places_the_mark_at_its_address(self):
        # The example's Makefile and script: the mark in its slot.
        folder = os.path.join(self.work, "make")
        shutil.copytree(self.example, folder)
        _, output = support.run(["make", "-C", folder, f"VESTREL={self.vestrel}", f"VESTREL_LINK={self.vestrel_link}"])
        self.assertNotIn("warning", output.lower())
        guid = self.check_images(os.path.join(folder, "firmware.elf"), "firmware",
                                 os.path.join(folder, "build_identity.h"))
        with open(os.path.join(folder, "firmware.bin"), "rb") as f:
            f.seek(FIXED_ADDRESS)
            slot = f.read(768)
        self.assertTrue(slot.startswith(support.MARK_MAGIC + f"guid={guid}\n".encode()), slot[:40])
        self.assertTrue(os.path.isdir(os.path.join(folder, ".vestrel-firmware")))
        support.run(["make", "-C", folder, "clean"])
        made = {"firmware.elf", "firmware.bin", "startup.o", "main.o", "identity.o", "build_identity.h",
                ".vestrel-firmware"}
        self.assertEqual(made & set(os.listdir(folder)), set())

    def test_meson(self):
        if not tool("meson"):
            self.skipTest("meson is not installed")
        source, build = os.path.join(self.work, "meson"), os.path.join(self.work, "meson build")
        shutil.copytree(self.example, source)
        with open(os.path.join(source, "cross.ini"), "w") as f:
            f.write("[binaries]\nc = 'arm-none-eabi-gcc'\n"
                    "[built-in options]\nc_args = ['-mcpu=cortex-m3', '-mthumb']\n"
                    "c_link_args = ['-mcpu=cortex-m3', '-mthumb', '-nostartfiles']\n"
                    "[host_machine]\nsystem = 'none'\ncpu_family = 'arm'\ncpu = 'cortex-m3'\nendian = 'little'\n")
        with open(os.path.join(source, "meson.build"), "w") as f:
            f.write(f"""project('firmware', 'c')
vestrel = find_program('{self.vestrel}')
vestrel_link = find_program('{self.vestrel_link}')
mfw_dir = meson.current_build_dir() / 'mfw_identity'
mfw_identity = declare_dependency(
  sources: custom_target('mfw_vestrel', output: 'mfw_vestrel.h', depfile: 'mfw_vestrel.d',
    command: [vestrel_link, 'meson-prepare', '--vestrel=' + vestrel.full_path(),
      '--header=' + mfw_dir / 'build_identity.h',
      '--source=' + meson.current_source_dir() / 'identity.c', '--config=' + get_option('buildtype'),
      '@OUTPUT@', '@DEPFILE@']),
  compile_args: '-I' + mfw_dir / 'placeholder',
  link_args: ['-B' + mfw_dir / 'ld/', '-Wl,--vestrel-stamp'])
executable('mfw', 'startup.c', 'main.c', 'identity.c', name_suffix: 'elf',
  c_args: {WARNINGS + FDATA!r},
  link_args: ['-T' + meson.current_source_dir() / 'firmware.ld', '-Wl,--gc-sections',
    '-Wl,--orphan-handling=error'],
  dependencies: mfw_identity)
""".replace('"', "'"))
        support.run(["meson", "setup", "--cross-file", os.path.join(source, "cross.ini"), build, source])
        _, output = support.run(["ninja", "-C", build])
        self.assertNotIn("warning", output.lower())
        self.check_images(os.path.join(build, "mfw.elf"), "mfw.elf",
                          os.path.join(build, "mfw_identity", "build_identity.h"))


if __name__ == "__main__":
    support.main(support.add_build_arguments)
