// The scan for the mark's magic on its own: find_marks() and the same fed
// in 1 MiB blocks as the link reads its output, against memmem(), memchr()
// for the first byte then memcmp(), std::search() with no searcher and
// with Boyer-Moore-Horspool over the whole magic. Each finds every magic in
// the bytes; the fastest of the rounds is printed, with its ratio to memmem().
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "formats/mark.h"

namespace {

using vestrel::kMarkMagic;

// Restarts one byte after a hit rather than past the whole magic, so overlapping ones would count
// too; the other hand-written loops step the same way and the counts can be compared.
std::size_t by_memmem(std::string_view bytes) {
  std::size_t found = 0;
  const char* at = bytes.data();
  const char* end = bytes.data() + bytes.size();
  while (const void* hit =
             ::memmem(at, static_cast<std::size_t>(end - at), kMarkMagic.data(), kMarkMagic.size())) {
    ++found;
    at = static_cast<const char*>(hit) + 1;
  }
  return found;
}

// The 0xff written here must stay the first byte of kMarkMagic, or nothing would be found.
std::size_t by_memchr(std::string_view bytes) {
  std::size_t found = 0;
  const char* at = bytes.data();
  const char* end = bytes.data() + bytes.size();
  while (const void* hit = std::memchr(at, '\xff', static_cast<std::size_t>(end - at))) {
    const char* p = static_cast<const char*>(hit);
    // The length is tested first: a 0xff near the end may have fewer bytes after it than memcmp()
    // would read.
    if (static_cast<std::size_t>(end - p) >= kMarkMagic.size() &&
        std::memcmp(p, kMarkMagic.data(), kMarkMagic.size()) == 0)
      ++found;
    at = p + 1;
  }
  return found;
}

// The loop's ++at runs only after a hit, when |at| is before the end, so it cannot step past it.
std::size_t by_search(std::string_view bytes) {
  std::size_t found = 0;
  for (auto at = bytes.begin();; ++at) {
    at = std::search(at, bytes.end(), kMarkMagic.begin(), kMarkMagic.end());
    if (at == bytes.end()) return found;
    ++found;
  }
}

// The searcher is built on every call, so its skip table is part of the time measured.
std::size_t by_horspool(std::string_view bytes) {
  const std::boyer_moore_horspool_searcher magic(kMarkMagic.begin(), kMarkMagic.end());
  std::size_t found = 0;
  for (auto at = bytes.begin();; ++at) {
    at = std::search(at, bytes.end(), magic);
    if (at == bytes.end()) return found;
    ++found;
  }
}

std::size_t by_find_marks(std::string_view bytes) {
  return vestrel::find_marks(bytes).size();
}

// substr() shortens the last block: 2.5 MiB is fed as 1, 1 and 0.5 MiB. Blocks go in order, and
// the result is taken only after the last.
std::size_t by_blocks(std::string_view bytes) {
  vestrel::MarkScanner scanner;
  for (std::size_t at = 0; at < bytes.size(); at += 1 << 20) scanner.add(bytes.substr(at, 1 << 20));
  return scanner.finish().size();
}

// Other work on the machine can only add time, so the minimum is the steadiest figure. |found|
// keeps the last round's count; with no rounds it is left alone and 1e300 comes back.
double fastest_ms(const std::function<std::size_t(std::string_view)>& scan, std::string_view bytes,
                  int rounds, std::size_t& found) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    found = scan(bytes);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // Counted in units of 2^20 bytes. An argument that is not a number makes std::stoul() throw,
  // which ends the program.
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 200;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  const std::string program = argc > 3 ? argv[3] : "";
  vestrel::Mark mark;
  mark.guid = "8a3f00c15e7209d4";
  mark.dirty = "0";
  // The string's own terminator is not part of its size, so the NUL is appended to be copied into
  // the inputs with the text.
  const std::string text = vestrel::render_mark(mark) + '\0';

  std::vector<std::pair<std::string, std::string>> inputs;
  std::string random(megabytes << 20, '\0');
  // A fixed seed gives the same bytes on every run, so timings can be compared between runs.
  std::mt19937_64 rng(7);
  for (std::size_t i = 0; i + 8 <= random.size(); i += 8) {
    const std::uint64_t word = rng();
    std::memcpy(&random[i], &word, 8);
  }
  inputs.emplace_back("random bytes", random);
  if (!program.empty()) {
    std::ifstream in(program, std::ios::binary);
    const std::string code{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string repeated;
    while (!code.empty() && repeated.size() < random.size()) repeated += code;
    // Whole copies overshoot; cutting the last one gives every input the same size.
    repeated.resize(random.size());
    inputs.emplace_back("a program's bytes, repeated", repeated);
  }
  // The worst case for by_memchr(): each byte is a candidate, so memchr() stops at once and
  // memcmp() is tried at nearly every position.
  inputs.emplace_back("0xff bytes only", std::string(random.size(), '\xff'));

  // memmem() has to stay first: its time becomes the base of the ratios.
  const std::vector<std::pair<const char*, std::function<std::size_t(std::string_view)>>> scans = {
      {"memmem()", by_memmem},
      {"memchr() for 0xff, then memcmp()", by_memchr},
      {"std::search(), no searcher", by_search},
      {"std::search(), Boyer-Moore-Horspool (find_marks() before)", by_horspool},
      {"find_marks()", by_find_marks},
      {"the same in 1 MiB blocks", by_blocks},
  };
  std::printf("%zu MB, fastest of %d rounds, the mark at 60 %%\n\n", megabytes, rounds);
  std::printf("| bytes | scan | ms | GB/s | / memmem() | magics found |\n|---|---|---:|---:|---:|---:|\n");
  for (auto& [name, bytes] : inputs) {
    // Overwrites as many bytes as it writes, so the size stays the same. With the default 200 the
    // mark starts at byte 125829120, exactly 120 MiB, which is also the start of a block in
    // by_blocks().
    bytes.replace(bytes.size() * 6 / 10, text.size(), text);
    double base = 0;
    for (const auto& [scan_name, scan] : scans) {
      std::size_t found = 0;
      const double ms = fastest_ms(scan, bytes, rounds, found);
      // Zero means not yet set, so only the first scan of each input sets it.
      if (base == 0) base = ms;
      // Bytes per millisecond divided by 1e6 is decimal GB/s: 209715200 bytes in 100 ms print as
      // 2.10.
      std::printf("| %s | %s | %.1f | %.2f | %.2f | %zu |\n", name.c_str(), scan_name, ms,
                  static_cast<double>(bytes.size()) / ms / 1e6, ms / base, found);
    }
  }
  return 0;
}
