// The identity source's compile: how it is found among a target's compiles,
// recorded, and replayed inside the link against the fresh header.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::link {

// A launcher's command line "<launcher>... -- <compiler> <args>...": the
// words before the first "--" and those after it. Nothing when there is no
// "--" or no compiler after it.
struct Launch {
  std::vector<std::string> launcher;
  std::vector<std::string> compile;
};
std::optional<Launch> split_launch(const std::vector<std::string>& args);

// |args| with each "@file" replaced by the arguments in that file, as the
// compiler reads them; a file |read| cannot read stays "@file", as the
// compiler leaves it. Nested files are read up to a fixed depth.
using ReadFile = std::function<bool(const std::string& path, std::string& contents)>;
std::vector<std::string> expand_response_files(const std::vector<std::string>& args, const ReadFile& read);

// The placeholder include option that marks the identity source's compile
// of the target with stamping key |key|: "-I<dir>/<key>/placeholder" or,
// per configuration, "-I<dir>/<key>/<config>/placeholder". Returns the
// directory that holds "placeholder" ("<dir>/<key>[/<config>]"), or nothing.
std::optional<std::string> placeholder_work_dir(std::string_view arg, std::string_view key);

// A compile without what names its outputs: the object (-o), the dependency
// file and its options (-MD, -MMD, -MP, -MF, -MT, -MQ), each in its joined
// and separate forms.
struct StrippedCompile {
  std::vector<std::string> args;  // the compiler first
  std::string object;
  std::string depfile;
};
StrippedCompile strip_outputs(const std::vector<std::string>& compile);

// The compile of the identity source replayed in the link: |args| (from
// strip_outputs) with each argument equal to |placeholder_include| turned
// into -I<header_dir>, writing |object| and the dependency file |depfile|.
// |extra| (such as a forced include) goes after the compiler.
std::vector<std::string> replay_compile(const std::vector<std::string>& args,
                                        std::string_view placeholder_include, std::string_view header_dir,
                                        const std::vector<std::string>& extra, std::string_view object,
                                        std::string_view depfile);

// What the link's compile of the identity source read, judged from its
// dependency file's paths: fine when |fresh| (the header just stamped) is
// among them and no other file of the same name is. |same_file| compares
// two paths as the file system does (links and ".." resolved). Returns an
// empty string or what went wrong.
using SameFile = std::function<bool(const std::string& a, const std::string& b)>;
std::string check_header_read(const std::vector<std::string>& depfile_paths, const std::string& fresh,
                              const SameFile& same_file);

// Whether |name| (a program's file name) is a compiler launcher that may
// stand before the compiler: ccache, sccache, distcc, icecc.
bool is_compiler_launcher(std::string_view name);

// |link| told to keep |symbol|, which nothing refers to: "-Wl,-u,<symbol>"
// after a compiler driver (and any launchers before it), "-u <symbol>"
// after a linker (ld, ld.*, *-ld, *lld); an archiver's command unchanged.
std::vector<std::string> keep_symbol_in_link(std::vector<std::string> link, const std::string& symbol);

// The last path component.
std::string_view base_name(std::string_view path);
// Everything before the last '/', or "." for a bare name.
std::string directory_of(std::string_view path);

}  // namespace vestrel::link
