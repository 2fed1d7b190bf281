#include "link/recording.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "formats/mark.h"
#include "formats/sha256.h"
#include "link/compile_command.h"
#include "link/mark.h"

namespace vestrel::link {

namespace {

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string absolute(Host& host, const std::string& path, const std::string& base) {
  if (path.empty() || path[0] == '/') return path;
  return (base.empty() ? host.current_directory() : base) + "/" + path;
}

}  // namespace

bool prepare_mark(Host& host, const StampContext& context, const std::string& header,
                  const std::vector<std::string>& compile, const std::string& work,
                  std::vector<std::string>& extra, LedgerRecord& record) {
  std::string text;
  if (!host.read_file(header, text)) {
    host.print_error("vestrel-link: cannot read " + header + ": " + host.error_text() + "\n");
    return false;
  }
  const std::optional<HeaderValues> values = parse_identity_header(text);
  if (!values) {
    host.print_error("vestrel-link: " + header + " is not a header Vestrel wrote\n");
    return false;
  }

  // One git run gives the revision, tracked changes and untracked files.
  // It takes no lock, so parallel links do not contend for the index.
  Mark mark;
  mark.guid = values->guid;
  mark.time = values->time;
  mark.time_int = values->time_int;
  mark.user = values->user;
  mark.target = context.target;
  mark.config = context.config;
  std::optional<int> untracked;
  std::string revision_from;
  if (!context.source_dir.empty()) {
    std::string status_text;
    const std::optional<int> status =
        host.run({"git", "--no-optional-locks", "-C", context.source_dir, "status", "--porcelain=v2",
                  "--branch", "--untracked-files=normal"},
                 "", &status_text);
    // Not a work tree, no git, or a tree git will not read: unknown.
    std::optional<SourceState> state = status && *status == 0 ? parse_git_status(status_text) : std::nullopt;
    if (state) {
      // git walks up: a tree unpacked or vendored inside another work tree
      // is not that repository's revision unless it tracks files here.
      std::string ignored;
      const std::optional<int> tracked = host.run(
          {"git", "--no-optional-locks", "-C", context.source_dir, "ls-files", "--error-unmatch", "--", "."},
          "", &ignored);
      if (tracked && *tracked == 0) {
        mark.revision = state->revision;
        mark.dirty = state->dirty ? "1" : "0";
        untracked = state->untracked;
        revision_from = "git";
      } else {
        revision_from = "untracked";
      }
    }
    // A tree with no repository of its own (a release tarball built in CI)
    // is handed its revision by the build's environment.
    const std::string given = host.environment("VESTREL_REVISION").value_or("");
    if (revision_from != "git" && !given.empty()) {
      const std::string dirty = host.environment("VESTREL_DIRTY").value_or("");
      if (dirty != "" && dirty != "0" && dirty != "1") {
        host.print_error("vestrel-link: VESTREL_DIRTY is \"" + dirty + "\": give 0, 1 or nothing\n");
        return false;
      }
      mark.revision = given;
      mark.dirty = dirty;
      revision_from = "VESTREL_REVISION";
    }
  }

  // Rewritten only when it changes: a reproducible build's stays as it
  // is, and so does what depends on it.
  const std::string mark_path = work + "/vestrel_mark.h";
  const std::string mark_text = mark_header(mark, mark_symbol(context.target));
  std::string held;
  if (!host.make_directories(work) ||
      (!(host.read_file(mark_path, held) && held == mark_text) && !host.replace_file(mark_path, mark_text))) {
    host.print_error("vestrel-link: cannot write " + mark_path + ": " + host.error_text() + "\n");
    return false;
  }
  extra = {"-include", mark_path};

  record = LedgerRecord{};
  record.guid = values->guid;
  record.time = values->time;
  record.time_int = values->time_int;
  record.user = values->user;
  record.host = host.host_name();
  record.header = host.real_path(header);
  if (record.header.empty()) record.header = header;
  record.target = context.target;
  record.config = context.config;
  record.build_system = context.build_system;
  record.generator = context.generator;
  record.revision = mark.revision;
  record.dirty = mark.dirty;
  record.revision_from = revision_from;
  record.untracked = untracked;
  record.source_date_epoch = host.environment("SOURCE_DATE_EPOCH");
  // The compiler, not a launcher before it (a Makefile's CC="ccache cc").
  std::size_t first = 0;
  while (first + 1 < compile.size() && is_compiler_launcher(base_name(compile[first]))) ++first;
  if (first < compile.size()) {
    record.compiler = compile[first];
    std::string version;
    const std::optional<int> status = host.run({compile[first], "--version"}, "", &version);
    if (status && *status == 0) record.compiler_version = first_line(version);
    std::string words;
    for (std::size_t i = first + 1; i < compile.size(); ++i) {
      words += compile[i];
      words += '\0';
    }
    record.flags_sha256 = sha256_hex(words);
    if (record.flags_sha256.empty()) {
      host.print_error("vestrel-link: cannot hash the compile's flags (libcrypto failed)\n");
      return false;
    }
  }
  return true;
}

namespace {

// The linked output is read once, a block at a time: each block is hashed
// and scanned for marks as it comes, so that a large output costs what
// reading it costs, in memory a block.
constexpr std::size_t kBlock = 1 << 20;

// Hands each block of |file|, from the start, to |each|; false when a read
// failed. |size| is how many bytes there were.
template <typename Each>
bool read_blocks(InputFile& file, std::string& buffer, std::uint64_t& size, Each each) {
  buffer.resize(kBlock);
  size = 0;
  for (;;) {
    const std::optional<std::size_t> got = file.read_at(size, buffer.data(), buffer.size());
    if (!got) return false;
    if (*got == 0) return true;
    each(std::string_view(buffer.data(), *got));
    size += *got;
  }
}

// Whether an archive of LLVM bitcode: its members keep their strings
// encoded, so only a link makes the mark's bytes.
bool bitcode_archive(InputFile& file, std::string_view head, std::string& buffer) {
  if (head != "!<arch>\n") return false;
  static constexpr std::string_view kBitcode{"BC\xc0\xde"};
  std::string tail;  // the last bytes of the block before, where the magic may start
  bool found = false;
  std::uint64_t size = 0;
  const auto each = [&](std::string_view block) {
    if (found) return;
    tail.append(block.substr(0, kBitcode.size() - 1));
    found = tail.find(kBitcode) != std::string::npos || block.find(kBitcode) != std::string_view::npos;
    tail.assign(block.substr(block.size() - std::min(block.size(), kBitcode.size() - 1)));
  };
  // Only a hint: a read that fails ends the search, and the hint goes by
  // what was read.
  if (!read_blocks(file, buffer, size, each)) return found;
  return found;
}

}  // namespace

bool finish_link(Host& host, LedgerRecord record, const std::string& output, const std::string& ledger,
                 const std::string& root) {
  const auto unreadable = [&]() {
    host.print_error("vestrel-link: cannot read the linked " + output + ": " + host.error_text() + "\n");
    return false;
  };
  const std::unique_ptr<InputFile> file = host.open_input(output);
  if (!file) return unreadable();
  std::string buffer;
  std::uint64_t size = 0;
  std::string head;  // the first bytes, for the archive's signature
  MarkScanner scanner;
  Sha256 hash;
  if (!read_blocks(*file, buffer, size, [&](std::string_view block) {
        if (head.size() < 8) head.append(block.substr(0, 8 - head.size()));
        hash.add(block);
        scanner.add(block);
      }))
    return unreadable();
  const std::vector<Mark> marks = scanner.finish();
  bool found = false;
  std::string others;
  for (const Mark& mark : marks) {
    if (mark.guid == record.guid) {
      found = true;
    } else {
      others += (others.empty() ? "" : ", ") + mark.guid;
    }
  }
  if (!found) {
    const bool bitcode = bitcode_archive(*file, head, buffer);
    // Not to be shipped, and linked again by the next build.
    host.remove(output);
    host.print_error(
        "vestrel-link: " + output + " does not carry the mark of " + record.header + " (GUID " + record.guid +
        ")" +
        (others.empty()
             ? ": was the identity object linked out, the mark dropped by --gc-sections (the link "
               "must keep -u " +
                   mark_symbol(record.target) +
                   ") or discarded by a linker script (place it with KEEP(*(.rodata.vestrel_mark))), "
                   "or the mark stripped?"
             : "; it carries " + others + " instead") +
        (bitcode ? " (an archive of LLVM bitcode holds no readable mark: compile the identity source "
                   "without -flto)"
                 : "") +
        "\nvestrel-link: removed " + output + "\n");
    return false;
  }

  record.output = host.real_path(output);
  if (record.output.empty()) record.output = absolute(host, output, root);
  record.size = size;
  record.sha256 = hash.hex();
  // The build-id from the ELF headers and notes alone, read again.
  bool build_id_failed = false;
  record.build_id = gnu_build_id(
      size,
      [&](std::uint64_t offset, std::size_t want, std::string& out) {
        out.resize(want);
        const std::optional<std::size_t> got = file->read_at(offset, out.data(), want);
        if (!got) return false;
        out.resize(*got);
        return true;
      },
      build_id_failed);
  if (build_id_failed) return unreadable();
  // An output that cannot be recorded is not kept: make would call it up
  // to date and never link, or record, it again.
  const auto unrecorded = [&](const std::string& why) {
    host.remove(output);
    host.print_error("vestrel-link: " + why + "\nvestrel-link: removed " + output + "\n");
    return false;
  };
  if (record.sha256.empty()) return unrecorded("cannot hash " + output + " (libcrypto failed)");

  std::string dir = host.environment("VESTREL_LEDGER").value_or("");
  if (dir.empty()) dir = ledger;
  if (dir.empty()) dir = "vestrel-ledger";
  dir = absolute(host, dir, root);
  const std::string line = render_ledger_line(record);
  if (!host.make_directories(dir))
    return unrecorded("cannot make the ledger " + dir + ": " + host.error_text());
  if (host.appends_are_atomic(dir)) {
    const std::string path = dir + "/ledger.jsonl";
    if (!host.append_file(path, line))
      return unrecorded("cannot add the record of " + output + " to " + path + ": " + host.error_text());
    return true;
  }
  // A network share: a file of its own per GUID, made only if missing. A
  // GUID already there (a reproducible build linked again) keeps its record.
  const std::string path = dir + "/records/" + record.guid + ".json";
  bool existed = false;
  if (!host.make_directories(dir + "/records") || (!host.create_exclusive(path, line, existed) && !existed))
    return unrecorded("cannot write the record of " + output + " to " + path + ": " + host.error_text());
  return true;
}

}  // namespace vestrel::link
