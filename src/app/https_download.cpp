/*
 * Fetches one URL into memory with a libcurl easy handle. Its header, body and progress callbacks
 * share a Transfer record. The header callback finds the end of the final response's headers,
 * skipping 1xx responses and redirects that curl follows, then records the status and starts the
 * body timer. The body callback keeps only a 2xx body, and the progress callback aborts once the
 * current deadline has passed. After the transfer, a non-2xx status takes priority over curl's own
 * result code when the message is chosen.
 */
#include "app/https_download.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/unique_handle.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;
// The response window runs from the start until the final headers arrive, and the body window then
// starts afresh, so a transfer may last up to about 60 seconds.
constexpr auto kResponseLimit = std::chrono::seconds(30);
constexpr auto kBodyLimit = std::chrono::seconds(30);

// What the callbacks learn of the transfer as it goes.
struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  bool final_response = false;  // the headers of the response that is not followed have arrived
  // Stays 0 until final_response is set.
  long status = 0;
  Clock::time_point response_deadline;
  Clock::time_point body_deadline;
  // Set by on_progress so that an abort it causes is reported as a timeout rather than with curl's
  // generic abort text.
  bool timed_out = false;
};

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// Called for every header line, including the blank line that ends each response's headers; only
// that blank line leads to any work.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line != "\r\n" && line != "\n") return n;
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  // For example, after "100 Continue" the code is 100 and the flags stay unset, waiting for the
  // next response.
  if (code < 200) return n;  // an interim response; the real one follows
  char* redirect = nullptr;
  curl_easy_getinfo(t->curl, CURLINFO_REDIRECT_URL, &redirect);
  // A 3xx with no redirect target is treated as final, and since it is not 2xx it becomes the
  // error.
  if (code >= 300 && code <= 399 && redirect != nullptr) return n;  // curl follows it
  t->final_response = true;
  t->status = code;
  t->body_deadline = Clock::now() + kBodyLimit;
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->final_response) return n;      // body of a response that is followed
  // Returning less than n makes curl stop with a write error; https_download then reports the
  // status instead of that error.
  if (!is_success(t->status)) return 0;  // the status alone is the answer; stop here
  t->body.append(data, n);
  return n;
}

// curl calls this regularly even while no bytes arrive, so a stalled connection still reaches its
// deadline. A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  auto deadline = t->final_response ? t->body_deadline : t->response_deadline;
  if (Clock::now() < deadline) return 0;
  t->timed_out = true;
  return 1;
}

void init_curl_once() {
  static std::once_flag once;
  // curl_global_init must run once before any handle is made, so call_once guards it across
  // threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr std::pair<long, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string_view http_reason_phrase(long status) {
  // A linear scan of the table: 404 gives "Not Found", and 299 gives an empty view.
  for (const auto& [code, phrase] : kReasonPhrases)
    if (code == status) return phrase;
  return {};
}

Result<std::string> https_download(const std::string& url) {
  init_curl_once();
  UniqueHandle<CURL, curl_easy_cleanup> curl(curl_easy_init());
  if (!curl) return err("Download failed: the HTTPS client could not be made");
  Transfer t;
  t.curl = curl.get();
  // Zeroed so that an empty buffer afterwards means curl left no detailed message.
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  // Keeps curl from using signals for its own timeouts, since this runs on pool threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Downloaded code must come over TLS all the way, redirects included.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Set just before perform, so that connecting and the TLS handshake count against the response
  // window.
  t.response_deadline = Clock::now() + kResponseLimit;

  CURLcode rc = curl_easy_perform(c);
  // Checked before rc, because the body callback's early stop on a non-2xx status turns rc into a
  // write error.
  if (t.final_response && !is_success(t.status)) {
    auto reason = http_reason_phrase(t.status);
    return err(reason.empty() ? fmt::format("Download failed: HTTP {}", t.status)
                              : fmt::format("Download failed: HTTP {} {}", t.status, reason));
  }
  if (rc != CURLE_OK) {
    // The text is chosen in order: this code's own timeout, then curl's detailed buffer, then
    // curl's generic text for the code.
    std::string text = t.timed_out             ? "operation timed out after 30 seconds"
                       : error_text[0] != '\0' ? std::string(error_text)
                                               : std::string(curl_easy_strerror(rc));
    // The prefix tells whether the failure came before or after the final headers arrived.
    return err((t.final_response ? "Failed to read response: " : "Download failed: ") + text);
  }
  // Covers a transfer that curl reports as finished without any final headers being seen.
  if (!t.final_response) return err("Download failed: no response");
  return std::move(t.body);
}

}  // namespace quillon
