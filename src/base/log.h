// Log lines: one line per event, progress on standard output, failures on standard error.
//
// Each call writes one whole line and flushes it, so lines from different threads never mix.
// Thread-safe. Text from outside goes in wrapped, `outside(text)` (base/log_text.h), so that it
// cannot break the line or show the authentication token.
#pragma once

#include <fmt/format.h>

#include <string_view>

#include "base/log_text.h"

namespace quillon {

void write_out_line(std::string_view line);
void write_err_line(std::string_view line);

template <class... Args>
void log_out(fmt::format_string<Args...> f, Args&&... args) {
  write_out_line(fmt::format(f, std::forward<Args>(args)...));
}

template <class... Args>
void log_err(fmt::format_string<Args...> f, Args&&... args) {
  write_err_line(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace quillon
