/*
 * Picks the largest unit the duration reaches, splits it into whole and fractional parts, and
 * prints the fraction with its trailing zeros trimmed.
 */
#include "streaming/duration_text.h"

#include <fmt/format.h>

#include <cstdint>

namespace quillon {

std::string format_duration(std::chrono::nanoseconds d) {
  // Negative durations print as 0ns.
  const auto total = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
  std::uint64_t whole = 0;
  std::uint64_t frac = 0;
  int digits = 0;
  const char* unit = "ns";
  if (total >= 1'000'000'000) {
    whole = total / 1'000'000'000, frac = total % 1'000'000'000, digits = 9, unit = "s";
  } else if (total >= 1'000'000) {
    whole = total / 1'000'000, frac = total % 1'000'000, digits = 6, unit = "ms";
  } else if (total >= 1'000) {
    whole = total / 1'000, frac = total % 1'000, digits = 3, unit = "µs";
  } else {
    whole = total;
  }
  std::string out = fmt::format("{}", whole);
  if (frac != 0) {
    // Pads the fraction to the unit's digits before trimming: 1,250,000ns gives whole 1 and frac
    // 250000, so "250000", then "25", then "1.25ms".
    std::string f = fmt::format("{:0{}}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += unit;
  return out;
}

}  // namespace quillon
