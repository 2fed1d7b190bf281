// The HTTP client behind System::http_get: libcurl (http_curl.cpp), or none
// where the build found no libcurl (http_none.cpp).
#pragma once

#include <string>

#include "id/system.h"

namespace vestrel::id::http {

bool available();
// 200: kOk with the body; 404 or 410: kMissing; anything else, or no
// answer within |timeout_ms|: kFailed with the reason.
HttpResult get(const std::string& url, long timeout_ms);

}  // namespace vestrel::id::http
