// The values that make up one build's identity, and how they are gathered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vestrel {

// The 16-byte identifier record. Only Data4 ends up in the header; the other
// fields are generated and otherwise unused.
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

// Shapes 16 random bytes as a version-4 UUID (RFC 4122) laid out as a GUID
// record: Data1..Data3 take bytes 0-7 in host order, Data4 takes bytes 8-15.
GUID guid_from_random_bytes(const std::uint8_t (&bytes)[16]);

struct IdentityValues {
  std::uint8_t guid_data4[8] = {};
  // Seconds since 1970-01-01 00:00:00 UTC, as its low 32 bits.
  std::uint32_t time_stamp = 0;
  // "Www Mmm DD hh:mm:ss YYYY" in local time, same second as time_stamp.
  std::string time_text;
  std::string user_name;
};

// Asks the platform for a new GUID, reads the clock once, renders that
// moment in local time and looks up the login name, in that order.
IdentityValues gather_identity_values();

// The values of a reproducible build, from SOURCE_DATE_EPOCH's |seconds| and
// the path as given, asking the platform for nothing: the GUID bytes are bytes
// 8-15 of the version-5 UUID of the name "<seconds in decimal> <path>" in
// Vestrel's namespace, the time stamp and text are that second (the text in
// UTC), and the user is "Unknown". |seconds| is at most kLatestSourceDate.
IdentityValues reproducible_identity_values(std::uint64_t seconds, std::string_view path);

}  // namespace vestrel
