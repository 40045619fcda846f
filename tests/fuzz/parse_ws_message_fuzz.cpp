// Feeds arbitrary text to parse_ws_message. Beyond "no crash, leak or undefined behaviour",
// every accepted message must be written and read back to the same value, and written again to
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = quillon::parse_ws_message(text);
  if (!first.ok()) return 0;
  std::string written = quillon::to_json_text(*first);
  auto second = quillon::parse_ws_message(written);
  if (!second.ok()) {
    std::fprintf(stderr, "written message refused (%s): %s\n", second.error().c_str(),
                 written.c_str());
    std::abort();
  }
  if (!(*second == *first)) {
    std::fprintf(stderr, "round trip changed the message: %s\n", written.c_str());
    std::abort();
  }
  if (quillon::to_json_text(*second) != written) {
    std::fprintf(stderr, "second write differs: %s\n", written.c_str());
    std::abort();
  }
  return 0;
}
