// The JSON reader for records from other machines, measured against two
// Debian libraries: speed over a ledger's lines, and what each accepts of
// the inputs a strict reader must refuse. Built and run by
// bench/json-readers; a measurement, not a test.
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "formats/json.h"

namespace {

// Lines come without their '\n'; a last line lacking one still counts, and a file that cannot be
// opened gives an empty list.
std::vector<std::string> read_lines(const char* path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The count goes out through |accepted|, reset on entry so that rounds do not add up. Each
// reader's parsed value is destroyed before it returns, so the time covers building and freeing
// it.
template <class Parse>
double seconds(const std::vector<std::string>& lines, Parse parse, std::size_t& accepted) {
  const auto start = std::chrono::steady_clock::now();
  accepted = 0;
  for (const std::string& line : lines) accepted += parse(line) ? 1 : 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// All three readers answer the same question: does the line parse, and has its top-level object a
// "guid"?
bool ours(const std::string& line) {
  const std::optional<vestrel::JsonRecord> record = vestrel::parse_json_record(line);
  return record && vestrel::find_field(*record, "guid") != nullptr;
}

// The false turns exceptions off: a syntax error gives a discarded value, which has to be tested
// for.
bool nlohmann_reads(const std::string& line) {
  const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
  return !value.is_discarded() && value.is_object() && value.contains("guid");
}

// Shared by all calls so that its buffers are reused from line to line. An element points into
// them and is good only until the next parse, so nothing from it may outlive simdjson_reads().
simdjson::dom::parser simd_parser;

// The DOM parser checks the whole line (UTF-8 included), as the other two do.
bool simdjson_reads(const std::string& line) {
  simdjson::dom::element element;
  if (simd_parser.parse(line).get(element) != simdjson::SUCCESS) return false;
  simdjson::dom::object object;
  if (element.get_object().get(object) != simdjson::SUCCESS) return false;
  simdjson::dom::element guid;
  return object["guid"].get(guid) == simdjson::SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: json-readers LEDGER\n");
    return 2;
  }
  const std::vector<std::string> lines = read_lines(argv[1]);
  std::printf("%zu lines\n", lines.size());
  std::size_t accepted = 0;
  // The first round also pays for cold caches and for growing simd_parser's buffers; later rounds
  // show the steady speed.
  for (int round = 0; round < 3; ++round) {
    std::printf("round %d: ours %.3f s", round + 1, seconds(lines, ours, accepted));
    std::printf(" (%zu)", accepted);
    std::printf(", nlohmann %.3f s", seconds(lines, nlohmann_reads, accepted));
    std::printf(" (%zu)", accepted);
    std::printf(", simdjson %.3f s (%zu)\n", seconds(lines, simdjson_reads, accepted), accepted);
  }
  // Each input carries a well-formed guid, so a refusal can come only from the flaw named. In the
  // UTF-8 case 0xC3 opens a two-byte sequence but 0x28 is no continuation byte. The NUL case
  // passes its length, 37, because a string built from the bare literal would end at the NUL.
  const std::pair<const char*, std::string> strict[] = {
      {"duplicate key", R"({"guid":"8a3f00c15e7209d4","guid":"17b2e4c0ffee0042"})"},
      {"bad UTF-8 in a string", "{\"guid\":\"8a3f00c15e7209d4\",\"user\":\"\xc3\x28\"}"},
      {"lone surrogate escape", R"({"guid":"8a3f00c15e7209d4","user":"\ud800"})"},
      {"huge number", R"({"guid":"8a3f00c15e7209d4","size":1e999999})"},
      {"deep nesting (10000)",
       "{\"guid\":\"8a3f00c15e7209d4\",\"x\":" + std::string(10000, '[') + std::string(10000, ']') + "}"},
      {"trailing garbage", R"({"guid":"8a3f00c15e7209d4"}x)"},
      {"NUL inside a string", std::string("{\"guid\":\"8a3f00c15e7209d4\",\"u\":\"a\0b\"}", 37)},
  };
  std::printf("\n%-24s %-8s %-8s %-8s\n", "input", "ours", "nlohmann", "simdjson");
  for (const auto& [name, text] : strict)
    std::printf("%-24s %-8s %-8s %-8s\n", name, ours(text) ? "accepts" : "refuses",
                nlohmann_reads(text) ? "accepts" : "refuses", simdjson_reads(text) ? "accepts" : "refuses");
  return 0;
}
