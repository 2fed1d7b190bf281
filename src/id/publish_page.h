// The index.html `vestrel-id publish` writes beside the records: every
// build newest first, with a box that filters the rows by GUID, target or
// revision. One static file: no external resources, nothing fetched, so
// any static server (or none) shows it. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "id/builds.h"

namespace vestrel::id {

// & < > " ' as character references.
std::string html_escape(std::string_view text);

// The page; |builds| in the order they are to be shown.
std::string render_index_html(const std::vector<Build>& builds);

}  // namespace vestrel::id
