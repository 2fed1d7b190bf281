/*
 * Assembles the page as one string: a fixed head, one table row per build, and a fixed tail whose
 * script filters the rows in the browser. A row carries its GUID, target and revision twice, as
 * cells to read and as data- attributes the script compares with what is typed. Rows keep the
 * order of the vector passed in, so sorting is the caller's job.
 */
#include "id/publish_page.h"

#include "id/terminal_text.h"
#include "id/time_iso.h"

namespace vestrel::id {

namespace {

// A value from a record, as the terminal would show it (controls and
// bidirectional overrides visible), then made safe for HTML.
std::string cell(std::string_view value) {
  // html_escape comes last so that it also covers whatever characters terminal_safe writes.
  return value.empty() ? "-" : html_escape(terminal_safe(value));
}

// ASCII letters only, whatever the locale: 'C' becomes 67 - 65 + 97 = 99, 'c'. Bytes of UTF-8
// sequences pass unchanged.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The policy admits inline style and script but no other sources, so moving either into its own
// file would stop it loading. The headings must match the order of the cells in render_index_html;
// kTail closes the tbody left open here.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Builds</title>
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; }
input { font: inherit; width: 24em; padding: .3em; }
table { border-collapse: collapse; margin-top: 1em; }
th, td { text-align: left; padding: .2em .8em .2em 0; border-bottom: 1px solid #ddd; }
td.mono { font-family: ui-monospace, monospace; }
</style>
</head>
<body>
<h1>Builds</h1>
<label>Filter by GUID, target or revision: <input id="filter" type="search" autofocus autocomplete="off"></label>
<span id="shown"></span>
<table>
<thead><tr><th>Built (UTC)</th><th>GUID</th><th>Target</th><th>Config</th><th>Revision</th><th>Host</th><th>User</th></tr></thead>
<tbody id="builds">
)";

// A row stays when the text starts its GUID or revision, or is part of its
// target; letters of any case.
constexpr std::string_view kTail = R"(</tbody>
</table>
<script>
"use strict";
(function () {
  var box = document.getElementById("filter");
  var rows = document.getElementById("builds").rows;
  var shown = document.getElementById("shown");
  function apply() {
    var q = box.value.trim().toLowerCase();
    var count = 0;
    for (var i = 0; i < rows.length; i++) {
      var d = rows[i].dataset;
      var keep = q === "" || d.guid.indexOf(q) === 0 || d.revision.indexOf(q) === 0 ||
                 d.target.indexOf(q) !== -1;
      rows[i].hidden = !keep;
      if (keep) count++;
    }
    shown.textContent = count + " of " + rows.length + " builds";
  }
  box.addEventListener("input", apply);
  apply();
})();
</script>
</body>
</html>
)";

}  // namespace

// Both quotes are replaced, so the result fits an attribute as well as a cell. Apply it once: a
// second pass would escape the & of each reference again.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string render_index_html(const std::vector<Build>& builds) {
  std::string out(kHead);
  for (const Build& build : builds) {
    const std::string guid = guid_text(build.guid);
    const std::string target = record_text(build.record, "target");
    const std::string revision = record_text(build.record, "revision");
    const std::optional<std::string> iso = build.time ? iso_utc(*build.time) : std::nullopt;
    std::string shown_revision = cell(revision);
    // Added after the cell is made, so data-revision keeps the bare revision.
    if (record_text(build.record, "dirty") == "1") shown_revision += " (dirty)";
    // The script lowers the typed text, so the compared target and revision are lowered too; the
    // cells keep their case.
    out += "<tr data-guid=\"" + guid + "\" data-target=\"" + html_escape(lower(target)) +
           "\" data-revision=\"" + html_escape(lower(revision)) + "\"><td>" + (iso ? *iso : "-") +
           "</td><td class=\"mono\">" + guid + "</td><td>" + cell(target) + "</td><td>" +
           cell(record_text(build.record, "config")) + "</td><td class=\"mono\">" + shown_revision +
           "</td><td>" + cell(record_text(build.record, "host")) + "</td><td>" +
           cell(record_text(build.record, "user")) + "</td></tr>\n";
  }
  out += kTail;
  return out;
}

}  // namespace vestrel::id
