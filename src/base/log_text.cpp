#include "base/log_text.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/utf8.h"

namespace quillon {
namespace {

// The matching automaton of one token: next(state, byte) is the length of the longest prefix of
// the token that ends the text read so far. A full table rather than failure links, because the
// removal below moves back to earlier states, which breaks the amortised bound of failure links.
template <class State>
class TokenAutomaton {
 public:
  explicit TokenAutomaton(std::string_view token) : m_(token.size()), next_(m_ * 256, 0) {
    next_[byte(token[0])] = 1;
    size_t restart = 0;
    for (size_t s = 1; s < m_; ++s) {
      std::copy_n(&next_[restart * 256], 256, &next_[s * 256]);
      next_[s * 256 + byte(token[s])] = static_cast<State>(s + 1);
      restart = next_[restart * 256 + byte(token[s])];
    }
  }

  bool occurs_in(std::string_view text) const {
    State s = 0;
    for (char ch : text) {
      s = step(s, ch);
      if (s == m_) return true;
    }
    return false;
  }

  // Reads the text onto a stack, keeping the automaton's state after each byte kept. When the
  // top of the stack completes the token, it is popped and matching goes on from the state
  // below it, so an occurrence that a removal forms is found as it forms.
  std::string remove_from(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    std::vector<State> states;
    states.reserve(text.size() + 1);
    states.push_back(0);
    for (char ch : text) {
      const State s = step(states.back(), ch);
      if (s == m_) {
        out.erase(out.size() - (m_ - 1));
        states.erase(states.end() - static_cast<std::ptrdiff_t>(m_ - 1), states.end());
      } else {
        out.push_back(ch);
        states.push_back(s);
      }
    }
    return out;
  }

 private:
  static size_t byte(char ch) { return static_cast<unsigned char>(ch); }
  State step(State s, char ch) const { return next_[s * 256 + byte(ch)]; }

  size_t m_;
  std::vector<State> next_;
};

constexpr size_t kPlainSearchBytes = 4096;

// True when the token occurs; then `removed` holds the text without it.
bool remove_if_present(std::string_view text, std::string_view token, std::string& removed) {
  if (token.empty() || text.size() < token.size()) return false;
  // Most texts are short and hold no token: a plain search is quicker there than building the
  // automaton, and its worst case is bounded by the short length.
  if (text.size() <= kPlainSearchBytes && text.find(token) == std::string_view::npos) return false;
  if (token.size() < 256) {
    TokenAutomaton<std::uint8_t> automaton(token);
    if (!automaton.occurs_in(text)) return false;
    removed = automaton.remove_from(text);
  } else {
    TokenAutomaton<std::uint32_t> automaton(token);
    if (!automaton.occurs_in(text)) return false;
    removed = automaton.remove_from(text);
  }
  return true;
}

constexpr char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, std::uint32_t value, int min_digits) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHex[value & 0xF];
    value >>= 4;
  } while (value != 0 || n < min_digits);
  while (n > 0) out.push_back(digits[--n]);
}

// Appends `s` with its control characters escaped: \n \r \t, then \u00XX (plain) or \u{X} and \0
// (quoted, which also escapes quotes and backslashes). A byte that starts no well-formed sequence
// becomes \xNN in both forms.
void escape_into(std::string_view s, bool quoted, std::string& out) {
  auto control = [&](std::uint32_t cp) {
    switch (cp) {
      case '\n':
        out += "\\n";
        return;
      case '\r':
        out += "\\r";
        return;
      case '\t':
        out += "\\t";
        return;
      default:
        break;
    }
    if (!quoted) {
      out += "\\u";
      append_hex(out, cp, 4);
    } else if (cp == 0) {
      out += "\\0";
    } else {
      out += "\\u{";
      append_hex(out, cp, 1);
      out.push_back('}');
    }
  };
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) {
        control(c);
      } else {
        if (quoted && (c == '"' || c == '\\')) out.push_back('\\');
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const size_t len = utf8_sequence_length(s, i);
    if (len == 0) {
      out += "\\x";
      append_hex(out, c, 2);
      ++i;
      continue;
    }
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    const auto c2 = len > 2 ? static_cast<unsigned char>(s[i + 2]) : 0;
    if (len == 2 && c == 0xC2 && c1 <= 0x9F) {
      control(c1);  // C1: U+0080 to U+009F
    } else if (len == 3 && c == 0xE2 && c1 == 0x80 && (c2 == 0xA8 || c2 == 0xA9)) {
      control(0x2028u + (c2 - 0xA8u));  // line and paragraph separators
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
}

std::string escape_plain(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  escape_into(s, false, out);
  return out;
}

std::string escape_quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  escape_into(s, true, out);
  out.push_back('"');
  return out;
}

// Cuts, escapes, and removes the token once more: an escape's hex digits could complete a token
// with the text around them.
template <class EscapeFn>
std::string treat(std::string_view text, std::string_view token, EscapeFn escape) {
  std::string escaped = escape(cut_for_log(text, token));
  std::string removed;
  return remove_if_present(escaped, token, removed) ? removed : escaped;
}

// Never destroyed: the runtime's workers log until the process ends, after main has returned.
std::mutex& secret_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::string& secret_slot() {
  static auto* s = new std::string;
  return *s;
}

}  // namespace

std::string remove_every(std::string_view text, std::string_view token) {
  std::string removed;
  return remove_if_present(text, token, removed) ? removed : std::string(text);
}

std::string cut_for_log(std::string_view text, std::string_view token) {
  std::string removed;
  if (remove_if_present(text, token, removed)) {
    removed.resize(utf8_floor_boundary(removed, kLogTextBytes));
    return removed;
  }
  return std::string(text.substr(0, utf8_floor_boundary(text, kLogTextBytes)));
}

std::string log_text(std::string_view text, std::string_view token) {
  return treat(text, token, escape_plain);
}

std::string log_text_quoted(std::string_view text, std::string_view token) {
  return treat(text, token, escape_quoted);
}

void set_log_secret(std::string secret) {
  std::lock_guard lock(secret_mutex());
  secret_slot() = std::move(secret);
}

std::string log_secret() {
  std::lock_guard lock(secret_mutex());
  return secret_slot();
}

}  // namespace quillon
