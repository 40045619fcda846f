// Durations in log lines: a decimal number with its unit (s, ms, µs or ns), with every
// significant digit and no trailing zeros, for example "33ms", "1.25ms", "870µs", "2.5s".
#pragma once

#include <chrono>
#include <string>

namespace quillon {

std::string format_duration(std::chrono::nanoseconds d);

}  // namespace quillon
