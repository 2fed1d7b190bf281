// A record held against the file it is said to describe: the mark's
// target, configuration and user, and the file's bytes. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/json.h"
#include "formats/mark.h"

namespace vestrel::id {

// What |record| says that the mark or the file contradicts, one line each
// ("target: \"app\" in the record, \"tool\" in the mark"); empty when they
// agree. |mark| may be null (a GUID found by its bytes). The SHA-256 is
// compared only when the sizes are equal: a stripped or installed copy of
// the output differs in size and is no contradiction; bytes of the
// recorded length that hash otherwise are.
std::vector<std::string> record_disagreements(const JsonRecord& record, const Mark* mark,
                                              std::string_view file_bytes);

}  // namespace vestrel::id
