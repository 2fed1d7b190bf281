// One ledger.jsonl: read whole when small; when large, through an index of
// its lines kept in the cache directory (only where there is one), reading
// only the places the index names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "id/ledger_lines.h"
#include "id/result.h"
#include "id/system.h"

namespace vestrel::id {

// Under this size a ledger.jsonl is read whole each time.
inline constexpr std::uint64_t kIndexFrom = 256 * 1024;

std::uint64_t fnv1a(std::string_view bytes);

class LedgerFile {
 public:
  // |source| names the file in what is printed (a path, or a git ref).
  LedgerFile(System& system, std::string path, std::string cache_dir, std::string source);

  // A missing file is an empty ledger.
  Status lookup(GuidKey guid, RecordSet& set);
  Status keys(std::vector<GuidKey>& out);

 private:
  std::string_view text() const { return whole_; }
  GuidKey cached_guid(std::size_t i) const;
  std::uint64_t cached_offset(std::size_t i) const;
  std::vector<std::uint64_t> find(GuidKey guid) const;
  Status load();
  Status read_whole();
  // Exactly |size| bytes at |offset|; false when fewer are there or the
  // read fails (the index is then not trusted).
  bool read_exactly(std::uint64_t offset, std::size_t size, std::string& out);
  // The line at |offset| read apart, without its line end; false when it
  // cannot be read whole.
  bool read_line(std::uint64_t offset, std::string& line);
  std::string index_path() const;
  bool use_cached_index();
  Status build_index();
  void scan(std::string_view text, std::uint64_t base);

  System& system_;
  std::string ledger_path_;
  std::string cache_dir_;
  std::string source_;
  bool loaded_ = false;
  FileStatus ledger_status_;
  std::unique_ptr<FileReader> ledger_;  // null when there is no file
  bool whole_read_ = false;
  std::string whole_;
  std::unique_ptr<FileBytes> index_file_;
  const char* cached_ = nullptr;
  std::size_t cached_count_ = 0;
  std::vector<LineEntry> entries_;  // sorted: the lines the cached index leaves out
};

}  // namespace vestrel::id
