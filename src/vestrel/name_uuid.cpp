/*
 * Hashes the namespace bytes followed by the name, keeps the first 16 of the 20 digest bytes and
 * overwrites the version and variant bits in them.
 */
#include "name_uuid.h"

#include <string>

#include "sha1.h"

namespace vestrel {

UuidBytes name_based_uuid(const UuidBytes& name_space, std::string_view name) {
  std::string input(name_space.begin(), name_space.end());
  input += name;
  const Sha1Digest digest = sha1(input);

  UuidBytes uuid;
  for (std::size_t i = 0; i < uuid.size(); ++i) uuid[i] = digest[i];
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0Fu) | 0x50u);  // version 5
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3Fu) | 0x80u);  // variant 10
  return uuid;
}

}  // namespace vestrel
