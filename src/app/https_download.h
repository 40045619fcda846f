// One HTTPS GET of a release file into memory, through libcurl.
//
// Blocks its caller for the whole transfer (run it on the blocking pool); each call makes its own
// client, so calls may run on several threads at once. Redirects are followed (HTTPS only), TLS
// is verified as the system's CA bundle says, and 30 seconds are allowed for the response and 30
// more for its body. Fails with the installer's texts: "Download failed: " with the client's text,
// "Download failed: HTTP " with the status and its reason phrase, or "Failed to read response: ".
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillon {

Result<std::string> https_download(const std::string& url);

// The standard reason phrase of an HTTP status code ("Not Found" for 404); empty when unknown.
std::string_view http_reason_phrase(long status);

}  // namespace quillon
