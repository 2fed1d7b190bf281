// An HTTP server or object store holding <base>/<guid>. 404 and 410 are
// misses; anything else is a server that cannot be read: asked once a run,
// and for a while not at all (the cache directory remembers it), but named
// every time it is passed over.
#include <cstdio>
#include <map>

#include "id/ledgers.h"

namespace vestrel::id {

namespace {

constexpr std::size_t kLongestMissFile = 64 * 1024;

// |seconds| since the epoch as "YYYY-MM-DD HH:MM:SS UTC".
std::string utc_text(std::int64_t seconds) {
  const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const std::int64_t in_day = seconds - days * 86400;
  // Days to a civil date (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[160];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC",
                static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                static_cast<long long>(in_day / 3600), static_cast<long long>(in_day / 60 % 60),
                static_cast<long long>(in_day % 60));
  return text;
}

class HttpLedger final : public Ledger {
 public:
  HttpLedger(System& system, std::string base, std::string cache_dir)
      : system_(system), base_(std::move(base)), cache_dir_(std::move(cache_dir)) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
  }

  Status lookup(GuidKey guid, RecordSet& set) override {
    const std::string url = base_ + "/" + guid_text(guid);
    read_misses();
    if (const auto down = misses_.find(base_); down != misses_.end())
      return failure(base_ + ": skipped, server down since " + utc_text(down->second));
    if (misses_.count(url) != 0) return {};
    const HttpResult result = system_.http_get(url, kHttpTimeoutMs);
    switch (result.outcome) {
      case HttpOutcome::kOk:
        add_lines(system_, set, result.body, url);
        return {};
      case HttpOutcome::kMissing:
        remember(url);
        return {};
      case HttpOutcome::kFailed:
        break;
    }
    // Not asked again in this run, nor for a while after.
    remember(base_);
    return failure(url + ": " + result.error + " (not asked again for " +
                   std::to_string(kMissRememberedSeconds / 60) + " minutes)");
  }

  Status keys(std::vector<GuidKey>&) override { return {}; }

 private:
  std::string misses_path() const { return cache_dir_ + "/http-misses"; }

  // The misses and failures of the last minutes, read once a run.
  void read_misses() {
    if (misses_read_) return;
    misses_read_ = true;
    std::string text, ignored;
    if (cache_dir_.empty() || !system_.read_file(misses_path(), text, ignored)) return;
    const std::int64_t now = system_.now_seconds();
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
      if (what == base_ || what.rfind(base_ + "/", 0) == 0) misses_.emplace(std::string(what), when);
    }
    // Lines of misses long forgotten go once they add up.
    if (text.size() > kLongestMissFile && fresh.size() < text.size() / 2)
      (void)system_.replace_file(misses_path(), fresh, ignored);
  }

  // Kept for this run whatever happens; in the cache directory if it can be
  // written.
  void remember(const std::string& what) {
    const std::int64_t now = system_.now_seconds();
    misses_.emplace(what, now);
    if (cache_dir_.empty()) return;
    std::string ignored;
    if (!system_.make_directories(cache_dir_, ignored)) return;
    (void)system_.append_line(misses_path(), std::to_string(now) + " " + what + "\n", ignored);
  }

  System& system_;
  std::string base_;
  std::string cache_dir_;
  bool misses_read_ = false;
  std::map<std::string, std::int64_t> misses_;  // a URL, or the base for a server down
};

}  // namespace

std::unique_ptr<Ledger> make_http_ledger(System& system, const std::string& base,
                                         const std::string& cache_dir) {
  return std::make_unique<HttpLedger>(system, base, cache_dir);
}

}  // namespace vestrel::id
