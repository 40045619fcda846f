// UTF-8 helpers for text read from the system (file names, command and terminal output).
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon {

// Copies `bytes`, replacing every maximal invalid subsequence by U+FFFD (the W3C/WHATWG rule:
// surrogates, overlong forms and values past U+10FFFF are invalid).
std::string repair_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence that starts at bytes[at], or 0 when none starts there.
size_t utf8_sequence_length(std::string_view bytes, size_t at);

// The largest n <= max_bytes such that text[0, n) ends on a character boundary. `text` is
// valid UTF-8.
size_t utf8_floor_boundary(std::string_view text, size_t max_bytes);

// Full Unicode lower-case mapping of valid UTF-8 text, including the final-sigma rule.
std::string unicode_lower(std::string_view text);

// Appends the UTF-8 form of `cp`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace quillon
