// The mark and the ledger record of one stamp, shared by every integration:
// before the identity compile, the mark's header and the record's first
// part; after the link, the check that the output carries the mark, and the
// record appended to the ledger.
#pragma once

#include <string>
#include <vector>

#include "link/host.h"
#include "link/ledger.h"

namespace vestrel::link {

// What the build system tells about the stamp.
struct StampContext {
  std::string target;
  std::string config;
  std::string source_dir;  // where the source revision is read
  std::string build_system;
  std::string generator;
};

// Reads the header just stamped, writes <work>/vestrel_mark.h holding its
// mark, and fills |extra| with the compile's option that force-includes it
// and |record| with what is known before the link. Prints why on failure.
bool prepare_mark(Host& host, const StampContext& context, const std::string& header,
                  const std::vector<std::string>& compile, const std::string& work,
                  std::vector<std::string>& extra, LedgerRecord& record);

// Checks that |output| carries the mark of |record|'s GUID and appends the
// completed record to the ledger: $VESTREL_LEDGER, else |ledger| (when not
// empty), else <root>/vestrel-ledger; a relative one is taken from |root|.
// A linked output without the mark, or whose record could not be written
// whole, is removed, so that it is not shipped and the next build links it
// again. Prints why on failure.
bool finish_link(Host& host, LedgerRecord record, const std::string& output, const std::string& ledger,
                 const std::string& root);

}  // namespace vestrel::link
