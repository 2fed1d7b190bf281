// Writes the identity header for a given path and user name (taken byte for
// byte from the command line) with fixed GUID and time, so the tests can
// compile headers holding values the password database would rarely give.
//
//   render_header <output-file> <path> <user-name>

#include <cstdio>
#include <string>

#include "vestrel/header.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: render_header <output-file> <path> <user-name>\n", stderr);
    return 2;
  }
  vestrel::IdentityValues values;
  const std::uint8_t data4[8] = {0x8A, 0x3F, 0x00, 0xC1, 0x5E, 0x72, 0x09, 0xD4};
  for (int i = 0; i < 8; ++i) values.guid_data4[i] = data4[i];
  values.time_stamp = 0x404DCF13u;
  values.time_text = "Tue Mar 09 14:05:07 2004";
  values.user_name = argv[3];
  const std::string header = vestrel::render_identity_header(argv[2], values);

  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  const bool written = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
