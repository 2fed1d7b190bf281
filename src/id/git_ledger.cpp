// The refs/vestrel-ledger/* refs of a git repository, one per builder, each
// a commit whose tree holds ledger.jsonl. Any builder can push a ref: one
// that is broken is named and passed over, and the others still answer.
#include <algorithm>
#include <deque>

#include "id/git_text.h"
#include "id/ledger_file.h"
#include "id/ledgers.h"

namespace vestrel::id {

namespace {

class GitLedger final : public Ledger {
 public:
  GitLedger(System& system, std::string repository, std::string cache_dir)
      : system_(system), repository_(std::move(repository)), cache_dir_(std::move(cache_dir)) {}

  Status load() {
    Result<std::string> refs =
        git({"for-each-ref", "--format=%(objecttype) %(refname)", "refs/vestrel-ledger/"});
    if (!refs) return refs.error();
    const std::vector<GitRef> list = parse_ref_list(*refs);
    for (const GitRef& ref : list) {
      if (Status status = load_ref(ref); !status)
        system_.print_error("vestrel-id: git:" + repository_ + " " + ref.name + ": " +
                            status.error().message() + " (skipped)\n");
    }
    std::sort(entries_.begin(), entries_.end());
    // A clone holds no such refs until they are fetched: say how, once.
    if (list.empty())
      system_.print_error("vestrel-id: git:" + repository_ +
                          ": no refs/vestrel-ledger/* refs; in a clone, fetch them with: git fetch origin "
                          "'refs/vestrel-ledger/*:refs/vestrel-ledger/*'\n");
    return {};
  }

  Status lookup(GuidKey guid, RecordSet& set) override {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), LineEntry{guid, 0});
    for (; it != entries_.end() && it->guid == guid; ++it)
      set.add_line(line_at(texts_, it->offset), source_of(it->offset));
    for (LedgerFile& file : files_)
      if (Status status = file.lookup(guid, set); !status) return status;
    return {};
  }

  Status keys(std::vector<GuidKey>& out) override {
    for (const LineEntry& entry : entries_) out.push_back(entry.guid);
    for (LedgerFile& file : files_)
      if (Status status = file.keys(out); !status) return status;
    return {};
  }

 private:
  std::string source_name(const std::string& ref) const { return "git:" + repository_ + " " + ref; }

  // The ref whose text holds |offset| of texts_.
  const std::string& source_of(std::uint64_t offset) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset,
                               [](std::uint64_t at, const auto& start) { return at < start.first; });
    return std::prev(it)->second;
  }

  // A large ref's ledger is kept as a file in the cache, beside the id of
  // the blob it holds, so that the next lookup neither inflates it again
  // nor reads it whole. Small ones are read each time.
  Status load_ref(const GitRef& ref) {
    if (ref.object_type == "blob") return failure("a blob, not a commit");
    Result<std::string> tree = git({"ls-tree", "--full-tree", ref.name});
    if (!tree) return tree.error();
    const std::optional<std::string> blob = find_tree_blob(*tree, "ledger.jsonl");
    if (!blob) return failure("its tree holds no ledger.jsonl");
    const std::string source = source_name(ref.name);
    const std::string kept =
        cache_dir_.empty()
            ? std::string()
            : cache_dir_ + "/git-" + guid_text(fnv1a(system_.absolute_path(repository_) + "\n" + ref.name));
    std::string kept_blob, ignored;
    if (!kept.empty() && system_.read_file(kept + ".blob", kept_blob, ignored) && kept_blob == *blob &&
        system_.status(kept + ".jsonl").exists) {
      files_.emplace_back(system_, kept + ".jsonl", cache_dir_, source);
      return {};
    }
    Result<std::string> text = git({"cat-file", "blob", *blob});
    if (!text) return text.error();
    if (!kept.empty() && text->size() >= kIndexFrom && system_.make_directories(cache_dir_, ignored) &&
        system_.replace_file(kept + ".jsonl", *text, ignored) &&
        system_.replace_file(kept + ".blob", *blob, ignored)) {
      files_.emplace_back(system_, kept + ".jsonl", cache_dir_, source);
      return {};
    }
    const std::uint64_t base = texts_.size();
    starts_.emplace_back(base, source);
    texts_ += *text;
    std::vector<TornLine> torn;
    index_lines(std::string_view(texts_).substr(static_cast<std::size_t>(base)), base, entries_, torn);
    for (const TornLine& line : torn) {
      TornLine in_ref = line;
      in_ref.offset -= base;
      system_.print_error("vestrel-id: " + source + ": " + torn_line_text(in_ref) + "\n");
    }
    // The next ref's text starts on a line of its own.
    if (!texts_.empty() && texts_.back() != '\n') texts_ += '\n';
    return {};
  }

  Result<std::string> git(std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", repository_});
    std::string output, error;
    const std::optional<int> status = system_.run(args, {}, output, error);
    if (!status) return failure("git: " + error);
    if (*status != 0)
      return failure("git " + args[3] + " failed (exit status " + std::to_string(*status) + ")");
    return output;
  }

  System& system_;
  std::string repository_;
  std::string cache_dir_;
  std::string texts_;  // the small refs' ledger.jsonl, one after another
  std::vector<std::pair<std::uint64_t, std::string>> starts_;  // where each ref's text starts
  std::vector<LineEntry> entries_;
  std::deque<LedgerFile> files_;  // the large refs
};

}  // namespace

Result<std::unique_ptr<Ledger>> make_git_ledger(System& system, const std::string& repository,
                                                const std::string& cache_dir) {
  auto ledger = std::make_unique<GitLedger>(system, repository, cache_dir);
  if (Status status = ledger->load(); !status)
    return failure("git:" + repository + ": " + status.error().message());
  return std::unique_ptr<Ledger>(std::move(ledger));
}

}  // namespace vestrel::id
