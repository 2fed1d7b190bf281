// Which GUIDs the ledgers record for a GNU build-id: every link's record
// names the build-id of its output, so a module found in a core (or a
// build-id given on the command line) leads to its records.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "formats/guid_text.h"
#include "id/system.h"

namespace vestrel::id {

// Whether |text| can be a GNU build-id as records write it: an even number
// of hex digits, 16 to 64 of them (SHA-1 ones have 40).
bool is_build_id_text(std::string_view text);

// Adds (build-id, GUID) for each record line of |text| that names both.
// Pure.
void index_build_ids(std::string_view text, std::multimap<std::string, GuidKey>& out);

// The build-ids of the ledgers named |names|, read once: directories
// (ledger.jsonl and records/) and git refs. HTTP ledgers cannot be listed
// and are not searched.
class BuildIdIndex {
 public:
  bool load(System& system, const std::vector<std::string>& names, std::string& error);
  // The GUIDs of the records naming |build_id| (any case), each once.
  std::vector<GuidKey> find(std::string_view build_id) const;

 private:
  std::multimap<std::string, GuidKey> ids_;
};

}  // namespace vestrel::id
