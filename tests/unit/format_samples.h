// A mark and a ledger record as a link makes them, for the tests of the
// formats and of vestrel-link.
#pragma once

#include <string>

#include "formats/ledger_record.h"
#include "formats/mark.h"

namespace vestrel::samples {

inline Mark mark() {
  Mark m;
  m.guid = "9ae500283a767a9e";
  m.time = "Tue Nov 14 22:13:20 2023";
  m.time_int = "0x6553F100";
  m.user = "doe";
  m.target = "app";
  m.config = "Release";
  m.revision = "0123456789abcdef0123456789abcdef01234567";
  m.dirty = "0";
  return m;
}

// The mark a link of the target app by doe makes for |guid|.
inline Mark mark_of(const std::string& guid) {
  Mark m;
  m.guid = guid;
  m.time = "Tue Nov 14 22:13:20 2023";
  m.time_int = "0x6553F100";
  m.user = "doe";
  m.target = "app";
  return m;
}

// A linked program's bytes carrying that mark.
inline std::string program_with_mark(const std::string& guid) {
  return std::string(
             "\x7f"
             "ELF....") +
         render_mark(mark_of(guid)) + std::string(1, '\0') + "rest";
}

inline LedgerRecord record() {
  LedgerRecord r;
  r.guid = "9ae500283a767a9e";
  r.time = "Tue Nov 14 22:13:20 2023";
  r.time_int = "0x6553F100";
  r.user = "doe";
  r.host = "builder";
  r.header = "/b/app_identity/build_identity.h";
  r.target = "app";
  r.config = "Release";
  r.build_system = "cmake";
  r.generator = "Ninja";
  r.revision = "abc";
  r.dirty = "0";
  r.untracked = 2;
  r.compiler = "/usr/bin/cc";
  r.compiler_version = "cc 12";
  r.flags_sha256 = "ff";
  r.output = "/b/app";
  r.size = 12345;
  r.sha256 = "00";
  return r;
}

}  // namespace vestrel::samples
