// vestrel-link's commands, each over the Host it is given. Each returns the
// process's exit status.
#pragma once

#include <string>
#include <vector>

#include "link/host.h"

namespace vestrel::link {

// A usage error of <command> (empty: of vestrel-link itself): one line
// saying what is wrong (the missing or unknown option) and one pointing to
// --help, on standard error; returns 2.
int usage_error(Host& host, const std::string& command, const std::string& what);

// The compiler launcher of a target stamped in its link (CMake):
//   record <key> <header name> [<launcher>...] -- <compiler> <args>...
int record_compile(Host& host, const std::vector<std::string>& args);

// Writes the placeholder header (a build rule of a target stamped in its
// link):  placeholder <path>
int write_placeholder(Host& host, const std::vector<std::string>& args);

// Stamps a header and, with a record, compiles the identity source again
// against it, with the mark, and keeps the ledger record's first part
// beside the record ("pending") (CMake's pre-link step, and the every-build
// rule with "-"):
//   stamp [--target=<name>] [--config=<name>] [--source-dir=<dir>] [--generator=<name>]
//         <build root> <header path from there> <record>|- -- <vestrel>...
int stamp(Host& host, const std::vector<std::string>& args);

// Every-build stamping (CMake): writes <work dir>/vestrel_mark.h, the mark
// of the header just stamped, which a source of the target includes, and
// the pending record the post-build step takes.
//   mark [--target=<name>] [--config=<name>] [--source-dir=<dir>] [--generator=<name>]
//        <build root> <header path from there> <work dir>
int write_mark(Host& host, const std::vector<std::string>& args);

// After the link (CMake's post-build step): checks that <output> carries the
// mark the pre-link step compiled, and appends the record to the ledger.
//   verify [--ledger=<dir>] <build root> <pending> <output>
int verify(Host& host, const std::vector<std::string>& args);

// A whole stamped link for a build with no other integration (Make): stamps
// <header>, runs the identity source's compile against it with the mark,
// runs the link, checks its output and appends the record.
//   link --vestrel=<path> --header=<path> --target=<name> [--config=<name>]
//        [--ledger=<dir>] [--output=<path>] -- <compile>... -- <link>...
int make_link(Host& host, const std::vector<std::string>& args);

// Meson: lays out a stamped target's directory at build time (placeholder,
// linker links, settings) and writes the rule's output and dependency file.
//   meson-prepare --vestrel=<path> --header=<path> --source=<path> <output> <depfile>
int meson_prepare(Host& host, const std::string& self, const std::vector<std::string>& args);

// Meson: run by the compiler driver as the linker of a stamped target.
int meson_link(Host& host, const std::string& invoked_as, const std::vector<std::string>& args);

// Compiles the identity source again against |header| (freshly stamped),
// over |object|, with |compile| (its recorded command) run in |directory|,
// and checks that the compile read |header|. |work| holds the dependency
// file; |extra| goes into the compile (the mark's forced include). Prints
// why on failure.
bool compile_identity(Host& host, const std::vector<std::string>& compile, const std::string& placeholder,
                      const std::string& directory, const std::string& header, const std::string& object,
                      const std::string& work, const std::vector<std::string>& extra, bool keep_object_time);

// Runs Vestrel on |path| in |directory|, quietly unless it fails.
bool run_vestrel(Host& host, std::vector<std::string> vestrel, const std::string& directory,
                 const std::string& path, const std::string& header);

}  // namespace vestrel::link
