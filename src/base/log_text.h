// Text from outside the program (phone messages, device names, paths, window titles, child
// output) as a log line shows it: one event stays one line, the line stays short, and the
// authentication token never shows.
//
// Call sites wrap the outside argument, `log_out("QuitApp: {}", outside(name))`, and the
// formatter does the rest: every occurrence of the secret removed (also one that a removal
// forms), at most the first kLogTextBytes bytes kept, cut back to a whole character, then control
// characters written as visible escapes. Pure functions; the secret is set once at start-up and
// may be read from any thread.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon {

// The most bytes of one outside text that a log line shows, counted before escaping.
inline constexpr size_t kLogTextBytes = 200;

// `text` with every occurrence of `token` removed, until none is left. One pass over the text
// with the token's matching automaton, so the cost is linear in the text's size whatever it holds.
std::string remove_every(std::string_view text, std::string_view token);

// `text` with every occurrence of `token` removed, then at most its first kLogTextBytes bytes,
// cut back to a character boundary. No escaping.
std::string cut_for_log(std::string_view text, std::string_view token);

// The whole treatment of an outside text, plain: C0 controls, DEL, C1 controls and U+2028/U+2029
// become \n, \r, \t or \u00XX / \u2028; a byte that starts no well-formed UTF-8 sequence becomes
// \xNN. Everything else, backslashes included, stays as it is.
std::string log_text(std::string_view text, std::string_view token);

// The same in the quoted debug form of record lines: in double quotes, with \" \\ \n \r \t \0 and
// \u{X} for the other control characters.
std::string log_text_quoted(std::string_view text, std::string_view token);

// The text that no log line may show (the authentication token). Set once at start-up, before
// the first connection; until then nothing is removed.
void set_log_secret(std::string secret);
std::string log_secret();

// Formats as log_text with the secret. Holds a view: use it only as an argument of log_out,
// log_err or fmt::format within the same expression.
struct OutsideText {
  std::string_view text;
};
// Formats as log_text_quoted with the secret; the same lifetime rule.
struct QuotedOutsideText {
  std::string_view text;
};

inline OutsideText outside(std::string_view text) {
  return {text};
}
inline QuotedOutsideText outside_quoted(std::string_view text) {
  return {text};
}

}  // namespace quillon

template <>
struct fmt::formatter<quillon::OutsideText> : fmt::formatter<std::string_view> {
  auto format(const quillon::OutsideText& t, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(
        quillon::log_text(t.text, quillon::log_secret()), ctx);
  }
};

template <>
struct fmt::formatter<quillon::QuotedOutsideText> : fmt::formatter<std::string_view> {
  auto format(const quillon::QuotedOutsideText& t, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(
        quillon::log_text_quoted(t.text, quillon::log_secret()), ctx);
  }
};
