// Elapsed times written with one unit, as the log lines show them: "1.5s", "2ms",
// "153.4µs", "999ns" (up to 9, 6 or 3 decimals, trailing zeros dropped).
#pragma once

#include <chrono>
#include <string>

namespace quillon {

std::string format_duration(std::chrono::nanoseconds d);

}  // namespace quillon
