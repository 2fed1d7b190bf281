#include "id/ledgers.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace vestrel::id {

namespace {

// Under this size a ledger.jsonl is read whole each time; above it an
// index of its lines is kept in the cache.
constexpr std::uint64_t kIndexFrom = 256 * 1024;
// A cached index is brought up to date by reading the lines appended since
// it was written, up to this much; beyond it the index is written anew.
constexpr std::uint64_t kLongestTail = 4 * 1024 * 1024;
constexpr char kIndexMagic[8] = {'V', 'S', 'T', 'L', 'I', 'D', 'X', '1'};
constexpr std::size_t kIndexHeader = 48;  // magic, device, inode, covered, tail hash, count
// The bytes before the end of the indexed part that the index keeps a
// hash of: a ledger rewritten rather than appended to no longer matches.
constexpr std::uint64_t kHashedBytes = 256;
// records/<guid>.json holds one line under 4096 bytes; far more is not a
// record, and is not read into memory.
constexpr std::uint64_t kRecordFileLimit = 64 * 1024;

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::uint64_t covered_hash(std::string_view text, std::uint64_t covered) {
  const std::uint64_t start = covered > kHashedBytes ? covered - kHashedBytes : 0;
  return fnv1a(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(covered - start)));
}

std::uint64_t read_u64(const char* at) {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void put_u64(std::string& out, std::uint64_t value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof bytes);
}

void add_lines(RecordSet& set, std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) set.add_line(line);
    start = end + 1;
  }
}

// One ledger.jsonl: read whole when small; when large, through an index of
// its lines kept in the cache directory.
class LedgerFile {
 public:
  LedgerFile(System& system, std::string path, std::string cache_dir)
      : system_(system), ledger_path_(std::move(path)), cache_dir_(std::move(cache_dir)) {}

  // A missing file is an empty ledger.
  bool lookup(GuidKey guid, RecordSet& set, std::string& error) {
    if (!load(error)) return false;
    std::vector<std::uint64_t> offsets = find(guid);
    for (const std::uint64_t offset : offsets) {
      if (line_guid(line_at(text(), offset)) != guid) {
        // The index no longer matches the file: write it anew.
        if (!build_index(error)) return false;
        offsets = find(guid);
        break;
      }
    }
    for (const std::uint64_t offset : offsets) set.add_line(line_at(text(), offset));
    return true;
  }

  bool keys(std::vector<GuidKey>& out, std::string& error) {
    if (!load(error)) return false;
    for (std::size_t i = 0; i < cached_count_; ++i) out.push_back(cached_guid(i));
    for (const LineEntry& entry : entries_) out.push_back(entry.guid);
    return true;
  }

 private:
  std::string_view text() const { return ledger_ ? ledger_->bytes() : std::string_view(); }
  GuidKey cached_guid(std::size_t i) const { return read_u64(cached_ + kIndexHeader + i * 16); }
  std::uint64_t cached_offset(std::size_t i) const { return read_u64(cached_ + kIndexHeader + i * 16 + 8); }

  std::vector<std::uint64_t> find(GuidKey guid) const {
    std::vector<std::uint64_t> offsets;
    std::size_t low = 0, high = cached_count_;
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (cached_guid(mid) < guid)
        low = mid + 1;
      else
        high = mid;
    }
    for (; low < cached_count_ && cached_guid(low) == guid; ++low) offsets.push_back(cached_offset(low));
    auto it = std::lower_bound(entries_.begin(), entries_.end(), LineEntry{guid, 0});
    for (; it != entries_.end() && it->guid == guid; ++it) offsets.push_back(it->offset);
    return offsets;
  }

  bool load(std::string& error) {
    if (loaded_) return true;
    ledger_status_ = system_.status(ledger_path_);
    if (ledger_status_.exists) {
      ledger_ = system_.open_bytes(ledger_path_, error);
      if (!ledger_) {
        error = ledger_path_ + ": " + error;
        return false;
      }
    }
    loaded_ = true;
    if (text().size() < kIndexFrom || cache_dir_.empty()) {
      index_lines(text(), 0, entries_);
      std::sort(entries_.begin(), entries_.end());
      return true;
    }
    if (use_cached_index()) return true;
    return build_index(error);
  }

  std::string index_path() const {
    return cache_dir_ + "/index-" + guid_text(fnv1a(system_.absolute_path(ledger_path_)));
  }

  bool use_cached_index() {
    std::string ignored;
    index_file_ = system_.open_bytes(index_path(), ignored);
    if (!index_file_) return false;
    const std::string_view index = index_file_->bytes();
    if (index.size() < kIndexHeader || std::memcmp(index.data(), kIndexMagic, sizeof kIndexMagic) != 0)
      return false;
    const std::uint64_t covered = read_u64(index.data() + 24);
    const std::uint64_t count = read_u64(index.data() + 40);
    if (read_u64(index.data() + 8) != ledger_status_.device ||
        read_u64(index.data() + 16) != ledger_status_.inode || covered > text().size() ||
        text().size() - covered > kLongestTail ||
        read_u64(index.data() + 32) != covered_hash(text(), covered) ||
        (index.size() - kIndexHeader) / 16 != count || (index.size() - kIndexHeader) % 16 != 0)
      return false;
    cached_ = index.data();
    cached_count_ = static_cast<std::size_t>(count);
    // Lines appended since: read now, looked up beside the index.
    index_lines(text().substr(static_cast<std::size_t>(covered)), covered, entries_);
    std::sort(entries_.begin(), entries_.end());
    return true;
  }

  bool build_index(std::string& error) {
    (void)error;
    cached_ = nullptr;
    cached_count_ = 0;
    index_file_.reset();
    entries_.clear();
    index_lines(text(), 0, entries_);
    std::sort(entries_.begin(), entries_.end());
    // The index keeps whole lines only: a record still being appended is
    // read again, whole, as part of the tail next time.
    const std::size_t covered = text().rfind('\n') + 1;  // 0 when there is no line end
    std::size_t count = 0;
    for (const LineEntry& entry : entries_) count += entry.offset < covered ? 1 : 0;
    std::string index(kIndexMagic, sizeof kIndexMagic);
    put_u64(index, ledger_status_.device);
    put_u64(index, ledger_status_.inode);
    put_u64(index, covered);
    put_u64(index, covered_hash(text(), covered));
    put_u64(index, count);
    for (const LineEntry& entry : entries_) {
      if (entry.offset >= covered) continue;
      put_u64(index, entry.guid);
      put_u64(index, entry.offset);
    }
    // The index only saves time: a cache that cannot be written costs the
    // next lookup a full read, nothing more.
    std::string ignored;
    if (system_.make_directories(cache_dir_, ignored)) system_.replace_file(index_path(), index, ignored);
    return true;
  }

  System& system_;
  std::string ledger_path_;
  std::string cache_dir_;
  bool loaded_ = false;
  FileStatus ledger_status_;
  std::unique_ptr<FileBytes> ledger_;
  std::unique_ptr<FileBytes> index_file_;
  const char* cached_ = nullptr;
  std::size_t cached_count_ = 0;
  std::vector<LineEntry> entries_;  // sorted: the lines the cached index leaves out
};

class DirectoryLedger final : public Ledger {
 public:
  DirectoryLedger(System& system, std::string directory, const std::string& cache_dir)
      : system_(system),
        directory_(std::move(directory)),
        file_(system, directory_ + "/ledger.jsonl", cache_dir) {}

  bool lookup(GuidKey guid, RecordSet& set, std::string& error) override {
    if (!file_.lookup(guid, set, error)) return false;
    // Written where appends are not atomic: a file per record.
    const std::string record_path = directory_ + "/records/" + guid_text(guid) + ".json";
    if (system_.status(record_path).exists) {
      std::string record;
      if (!system_.read_file_bounded(record_path, kRecordFileLimit, record, error)) {
        error = record_path + ": " + error;
        return false;
      }
      add_lines(set, record);
    }
    return true;
  }

  bool keys(std::vector<GuidKey>& out, std::string& error) override {
    if (!file_.keys(out, error)) return false;
    std::vector<std::string> names;
    const std::string records = directory_ + "/records";
    if (system_.status(records).directory) {
      if (!system_.list_directory(records, names, error)) {
        error = records + ": " + error;
        return false;
      }
      for (const std::string& name : names) {
        if (name.size() != 21 || name.compare(16, 5, ".json") != 0) continue;
        if (const std::optional<GuidKey> guid = parse_guid_text(name.substr(0, 16))) out.push_back(*guid);
      }
    }
    return true;
  }

 private:
  System& system_;
  std::string directory_;
  LedgerFile file_;
};

class GitLedger final : public Ledger {
 public:
  GitLedger(System& system, std::string repository, std::string cache_dir)
      : system_(system), repository_(std::move(repository)), cache_dir_(std::move(cache_dir)) {}

  bool load(std::string& error) {
    std::string refs;
    if (!git({"for-each-ref", "--format=%(refname)", "refs/vestrel-ledger/"}, refs, error)) return false;
    std::size_t start = 0;
    while (start < refs.size()) {
      std::size_t end = refs.find('\n', start);
      if (end == std::string::npos) end = refs.size();
      const std::string ref = refs.substr(start, end - start);
      start = end + 1;
      if (!ref.empty() && !load_ref(ref, error)) return false;
    }
    std::sort(entries_.begin(), entries_.end());
    // A clone holds no such refs until they are fetched: say how, once.
    if (refs.empty())
      system_.print_error("vestrel-id: git:" + repository_ +
                          ": no refs/vestrel-ledger/* refs; in a clone, fetch them with: git fetch origin "
                          "'refs/vestrel-ledger/*:refs/vestrel-ledger/*'\n");
    return true;
  }

  bool lookup(GuidKey guid, RecordSet& set, std::string& error) override {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), LineEntry{guid, 0});
    for (; it != entries_.end() && it->guid == guid; ++it) set.add_line(line_at(texts_, it->offset));
    for (LedgerFile& file : files_)
      if (!file.lookup(guid, set, error)) return false;
    return true;
  }

  bool keys(std::vector<GuidKey>& out, std::string& error) override {
    for (const LineEntry& entry : entries_) out.push_back(entry.guid);
    for (LedgerFile& file : files_)
      if (!file.keys(out, error)) return false;
    return true;
  }

 private:
  // A large ref's ledger is kept as a file in the cache, beside the id of
  // the blob it holds, so that the next lookup neither inflates it again
  // nor reads it whole. Small ones are read each time.
  bool load_ref(const std::string& ref, std::string& error) {
    std::string blob;
    if (!git({"rev-parse", "--verify", "--quiet", ref + ":ledger.jsonl"}, blob, error)) return false;
    while (!blob.empty() && (blob.back() == '\n' || blob.back() == '\r')) blob.pop_back();
    const std::string kept =
        cache_dir_.empty()
            ? std::string()
            : cache_dir_ + "/git-" + guid_text(fnv1a(system_.absolute_path(repository_) + "\n" + ref));
    std::string kept_blob, ignored;
    if (!kept.empty() && system_.read_file(kept + ".blob", kept_blob, ignored) && kept_blob == blob &&
        system_.status(kept + ".jsonl").exists) {
      files_.emplace_back(system_, kept + ".jsonl", cache_dir_);
      return true;
    }
    std::string text;
    if (!git({"cat-file", "blob", blob}, text, error)) return false;
    if (!kept.empty() && text.size() >= kIndexFrom && system_.make_directories(cache_dir_, ignored) &&
        system_.replace_file(kept + ".jsonl", text, ignored) &&
        system_.replace_file(kept + ".blob", blob, ignored)) {
      files_.emplace_back(system_, kept + ".jsonl", cache_dir_);
      return true;
    }
    const std::uint64_t base = texts_.size();
    texts_ += text;
    if (!texts_.empty() && texts_.back() != '\n') texts_ += '\n';
    index_lines(std::string_view(texts_).substr(static_cast<std::size_t>(base)), base, entries_);
    return true;
  }

  bool git(std::vector<std::string> args, std::string& output, std::string& error) {
    args.insert(args.begin(), {"git", "-C", repository_});
    const std::optional<int> status = system_.run(args, {}, output, error);
    if (!status) {
      error = "git: " + error;
      return false;
    }
    if (*status != 0) {
      error =
          "git:" + repository_ + ": git " + args[3] + " failed (exit status " + std::to_string(*status) + ")";
      return false;
    }
    return true;
  }

  System& system_;
  std::string repository_;
  std::string cache_dir_;
  std::string texts_;  // the small refs' ledger.jsonl, one after another
  std::vector<LineEntry> entries_;
  std::deque<LedgerFile> files_;  // the large refs
};

class HttpLedger final : public Ledger {
  static constexpr std::size_t kLongestMissFile = 64 * 1024;

 public:
  HttpLedger(System& system, std::string base, std::string cache_dir)
      : system_(system), base_(std::move(base)), cache_dir_(std::move(cache_dir)) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
  }

  bool lookup(GuidKey guid, RecordSet& set, std::string&) override {
    const std::string url = base_ + "/" + guid_text(guid);
    if (remembered_miss(url)) return true;
    const HttpResult result = system_.http_get(url, kHttpTimeoutMs);
    switch (result.outcome) {
      case HttpOutcome::kOk:
        add_lines(set, result.body);
        break;
      case HttpOutcome::kMissing:
        remember_miss(url);
        break;
      case HttpOutcome::kFailed:
        // A server that does not answer is passed over, and for a while
        // not asked again; the other ledgers still answer.
        system_.print_error("vestrel-id: " + url + ": " + result.error + " (not asked again for " +
                            std::to_string(kMissRememberedSeconds / 60) + " minutes)\n");
        remember_miss(base_);
        break;
    }
    return true;
  }

  bool keys(std::vector<GuidKey>&, std::string&) override { return false; }

 private:
  std::string misses_path() const { return cache_dir_ + "/http-misses"; }

  bool remembered_miss(const std::string& url) {
    if (cache_dir_.empty()) return false;
    std::string text, ignored;
    if (!system_.read_file(misses_path(), text, ignored)) return false;
    const std::int64_t now = system_.now_seconds();
    bool found = false;
    std::string fresh;  // the lines still in force
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) break;  // a line still being written
      const std::string_view line = std::string_view(text).substr(start, end - start);
      start = end + 1;
      const std::size_t space = line.find(' ');
      if (space == std::string_view::npos) continue;
      const std::string_view what = line.substr(space + 1);
      std::int64_t when = 0;
      bool number = space > 0 && space < 19;
      for (const char c : line.substr(0, space)) {
        number = number && c >= '0' && c <= '9';
        if (number) when = when * 10 + (c - '0');
      }
      if (!number || when > now || now - when >= kMissRememberedSeconds) continue;
      fresh.append(line.data(), line.size()).push_back('\n');
      if (what == url || what == base_) found = true;
    }
    // Lines of misses long forgotten go once they add up.
    if (text.size() > kLongestMissFile && fresh.size() < text.size() / 2)
      system_.replace_file(misses_path(), fresh, ignored);
    return found;
  }

  void remember_miss(const std::string& what) {
    if (cache_dir_.empty()) return;
    std::string ignored;
    if (!system_.make_directories(cache_dir_, ignored)) return;
    system_.append_line(misses_path(), std::to_string(system_.now_seconds()) + " " + what + "\n", ignored);
  }

  System& system_;
  std::string base_;
  std::string cache_dir_;
};

}  // namespace

std::unique_ptr<Ledger> open_ledger(System& system, const std::string& name, const std::string& cache_dir,
                                    std::string& error) {
  if (name.rfind("git:", 0) == 0) {
    auto ledger = std::make_unique<GitLedger>(system, name.substr(4), cache_dir);
    if (!ledger->load(error)) return nullptr;
    return ledger;
  }
  if (name.rfind("http://", 0) == 0 || name.rfind("https://", 0) == 0) {
    if (!system.http_available()) {
      error = name + ": this vestrel-id was built without HTTP support";
      return nullptr;
    }
    return std::make_unique<HttpLedger>(system, name, cache_dir);
  }
  const FileStatus status = system.status(name);
  if (!status.directory) {
    error = name + ": " + (status.exists ? "not a directory" : "no such ledger directory");
    return nullptr;
  }
  return std::make_unique<DirectoryLedger>(system, name, cache_dir);
}

std::string cache_directory(System& system) {
  if (const std::optional<std::string> xdg = system.environment("XDG_CACHE_HOME"); xdg && !xdg->empty())
    return *xdg + "/vestrel";
  if (const std::optional<std::string> home = system.environment("HOME"); home && !home->empty())
    return *home + "/.cache/vestrel";
  return {};
}

}  // namespace vestrel::id
