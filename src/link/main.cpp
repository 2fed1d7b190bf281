// vestrel-link: the link-time stamp's one program, for every build system.
// The CMake module and the Meson snippet only wire it in.
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/compile_command.h"

namespace {

// Printed with exit status 2, both when no command is given and when the command is unknown.
constexpr const char* kUsage =
    "usage: vestrel-link record <key> <header name> [<launcher>...] -- <compiler> <args>...\n"
    "       vestrel-link placeholder <path>\n"
    "       vestrel-link stamp [--target=<name>] [--config=<name>] [--source-dir=<dir>] "
    "[--generator=<name>]\n"
    "                          <build root> <header path> <record>|- -- <vestrel command>...\n"
    "       vestrel-link mark [--target=<name>] [--config=<name>] [--source-dir=<dir>] [--generator=<name>]\n"
    "                         <build root> <header path> <work dir>\n"
    "       vestrel-link verify [--if-pending] [--ledger=<dir>] <build root> <pending> <output>\n"
    "       vestrel-link verify [--ledger=<dir>] <build root> <pending> -- <link command>...\n"
    "       vestrel-link link --vestrel=<path> --header=<path> --target=<name> [--config=<name>]\n"
    "                         [--ledger=<dir>] [--output=<path>] -- <compile>... -- <link>...\n"
    "       vestrel-link meson-prepare --vestrel=<path> --header=<path> --source=<path> "
    "[--config=<buildtype>]\n"
    "                                  <output> <depfile>\n";

// These names must match the links that meson_prepare makes (kLinkerNames in meson_link.cpp). A
// link under a name not listed here would have its linker arguments taken for a command.
bool is_linker_name(std::string_view name) {
  return name == "ld" || name == "ld.bfd" || name == "ld.gold" || name == "ld.lld" || name == "ld.mold";
}

}  // namespace

// The name the program was run by is looked at before its arguments, since a linker's arguments
// hold none of the commands below. Each command's result is the exit status.
int main(int argc, char** argv) {
  using namespace vestrel::link;
  Host& host = system_host();
  const std::string invoked_as = argc > 0 ? argv[0] : "vestrel-link";
  // With an argc of 0 there is no program name to skip, and starting at argv + 1 would put the
  // range's start past its end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Run through the links that the Meson set-up makes, it is the linker.
  if (is_linker_name(base_name(invoked_as))) return meson_link(host, invoked_as, args);

  if (args.empty()) {
    host.print_error(kUsage);
    return 2;
  }
  // A copy, because the erase below moves the next argument into this place. The commands then see
  // only their own arguments.
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "record") return record_compile(host, args);
  if (command == "stamp") return stamp(host, args);
  if (command == "verify") return verify(host, args);
  if (command == "mark") return write_mark(host, args);
  if (command == "link") return make_link(host, args);
  if (command == "placeholder") return write_placeholder(host, args);
  // Also needs the name this program was run by, to point the linker links back at it.
  if (command == "meson-prepare") return meson_prepare(host, invoked_as, args);
  host.print_error(kUsage);
  return 2;
}
