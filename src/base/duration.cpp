/*
 * Writes a nanosecond span in the largest of seconds, milliseconds, microseconds or nanoseconds
 * that it reaches, as a whole part plus a decimal fraction.
 */
#include "base/duration.h"

#include <fmt/format.h>

#include <cstdint>

namespace quillon {

std::string format_duration(std::chrono::nanoseconds d) {
  // A negative span prints as 0ns.
  const std::uint64_t ns = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
  auto with_unit = [](std::uint64_t whole, std::uint64_t frac, int digits, const char* unit) {
    std::string s = std::to_string(whole);
    if (frac != 0) {
      // Padding to the unit's width keeps leading zeros: 1'050'000 ns gives whole 1 and frac
      // 50000, padded to 050000 and trimmed to 05, so 1.05ms.
      std::string f = fmt::format("{:0{}}", frac, digits);
      while (!f.empty() && f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s + unit;
  };
  if (ns >= 1'000'000'000) return with_unit(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_unit(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_unit(ns / 1'000, ns % 1'000, 3, "\xC2\xB5s");
  return std::to_string(ns) + "ns";
}

}  // namespace quillon
