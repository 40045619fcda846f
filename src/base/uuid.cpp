/*
 * Makes random version-4 UUID text from kernel randomness: random_bytes_16 fills 16 bytes,
 * format_uuid_v4 stamps the version and variant bits and writes lower-case hex, and
 * new_uuid_v4_string chains the two.
 */
#include "base/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "base/log.h"

namespace quillon {

std::array<std::uint8_t, 16> random_bytes_16() {
  std::array<std::uint8_t, 16> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may return fewer bytes than asked, so the loop continues from `got` until all 16
    // are filled.
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without randomness no token can be made; carrying on would hand out guessable ids.
      log_err("getrandom failed: {}", errno);
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  return bytes;
}

std::string format_uuid_v4(std::array<std::uint8_t, 16> b) {
  // Keeps the low nibble and sets version 4, e.g. 0xAB becomes 0x4B; the next line forces variant
  // bits 10, e.g. 0xFF becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

std::string new_uuid_v4_string() {
  return format_uuid_v4(random_bytes_16());
}

}  // namespace quillon
