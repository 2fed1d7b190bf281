/*
 * Fetches one URL per call with a fresh libcurl handle and sorts the answer into found, missing or
 * failed. collect fills the result's body during curl_easy_perform, and get empties it again
 * unless the status is 200.
 */
#include <curl/curl.h>

#include "id/http.h"

namespace vestrel::id::http {

namespace {

// A record is one line under 4 KiB; a body far beyond that is not one.
constexpr std::size_t kLargestBody = 1 << 20;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t bytes = size * count;
  // Returning fewer bytes than were offered makes libcurl stop with a write error, so an oversized
  // body comes back as a failure, not cut short.
  if (body->size() + bytes > kLargestBody) return 0;  // ends the transfer
  body->append(data, bytes);
  return bytes;
}

}  // namespace

bool available() {
  return true;
}

HttpResult get(const std::string& url, long timeout_ms) {
  HttpResult result;
  // A function-level static, so the global set-up runs once, on the first call, and its outcome
  // holds for later ones.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  CURL* curl = initialised ? curl_easy_init() : nullptr;
  if (curl == nullptr) {
    result.error = "cannot start the HTTP client";
    return result;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  // Keeps libcurl from using signals for timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects have a protocol list of their own, so a server cannot lead the transfer to another
  // scheme such as file.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Covers a timeout or a broken transfer, when part of a body may already have arrived.
  if (code != CURLE_OK) {
    result.error = curl_easy_strerror(code);
    result.body.clear();
    return result;
  }
  if (status == 200) {
    result.outcome = HttpOutcome::kOk;
  } else if (status == 404 || status == 410) {
    result.outcome = HttpOutcome::kMissing;
  } else {
    result.error = "HTTP status " + std::to_string(status);
  }
  // Error pages arrive through collect too, and are dropped here.
  if (result.outcome != HttpOutcome::kOk) result.body.clear();
  return result;
}

}  // namespace vestrel::id::http
