// Errors as values in the lookup: the OS layer's Result and Status, so that
// a ledger that could not be read is never taken for one that holds
// nothing. A lookup's failures carry their whole message as the reason.
#pragma once

#include <string>
#include <utility>

#include "os/result.h"

namespace vestrel::id {

using os::Result;
using os::Status;

// A failure of a lookup step, |why| its whole message.
inline os::Error failure(std::string why) {
  return os::Error{os::ErrorKind::kSystem, 0, {}, std::move(why)};
}

}  // namespace vestrel::id
