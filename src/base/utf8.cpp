#include "base/utf8.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

namespace quillon {
namespace {

// Length of the valid sequence starting at s[i], or 0 when it is invalid; follows Table 3-7 of
// the Unicode standard, so each maximal invalid prefix is consumed as one unit by the caller.
size_t valid_seq_len(std::string_view s, size_t i, size_t* invalid_len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size();
  *invalid_len = 1;
  if (c < 0x80) return 1;
  unsigned char lo = 0x80, hi = 0xBF;
  size_t need;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= n) return 0;
    unsigned char t = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    *invalid_len = k + 1;
  }
  return need + 1;
}

char32_t decode_at(std::string_view s, size_t i, size_t len) {
  auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  switch (len) {
    case 1:
      return b(i);
    case 2:
      return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3:
      return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
             (b(i + 3) & 0x3F);
  }
}

// Calls unit(i, len) for each unit of `s` in order: a valid sequence of `len` bytes at i, or a
// maximal invalid subsequence at i (len 0). Stops early when `unit` answers false.
template <class Unit>
bool for_each_unit(std::string_view s, Unit&& unit) {
  size_t i = 0;
  while (i < s.size()) {
    size_t bad;
    size_t len = valid_seq_len(s, i, &bad);
    if (!unit(i, len)) return false;
    i += len == 0 ? bad : len;
  }
  return true;
}

std::vector<char32_t> decode_all(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for_each_unit(s, [&](size_t i, size_t len) {
    out.push_back(len == 0 ? 0xFFFD : decode_at(s, i, len));
    return true;
  });
  return out;
}

locale_t utf8_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

char32_t simple_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

// Case-ignorable and cased tests for the final-sigma context, approximated with the C library's
// classes: letters are cased, combining marks and apostrophes are ignorable.
bool is_cased(char32_t c) {
  locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(nullptr)) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return iswupper_l(static_cast<wint_t>(c), loc) || iswlower_l(static_cast<wint_t>(c), loc);
}

bool is_case_ignorable(char32_t c) {
  return c == '\'' || c == 0x2019 || c == 0x00B7 || c == 0x00AD || c == '.' || c == ':' ||
         (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_unit(s, [&](size_t i, size_t len) {
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s.substr(i, len));
    }
    return true;
  });
  return out;
}

size_t utf8_sequence_length(std::string_view s, size_t at) {
  size_t bad;
  return valid_seq_len(s, at, &bad);
}

bool is_valid_utf8(std::string_view s) {
  return for_each_unit(s, [](size_t, size_t len) { return len != 0; });
}

size_t utf8_floor_boundary(std::string_view text, size_t max_bytes) {
  if (max_bytes >= text.size()) return text.size();
  size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

std::string unicode_lower(std::string_view text) {
  std::vector<char32_t> cps = decode_all(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == 0x0130) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE: the one multi-character mapping
      out.push_back('i');
      append_utf8(out, 0x0307);
      continue;
    }
    if (c == 0x03A3) {  // GREEK CAPITAL SIGMA: final form when it ends a word
      bool before = false;
      for (size_t k = i; k-- > 0;) {
        if (is_case_ignorable(cps[k])) continue;
        before = is_cased(cps[k]);
        break;
      }
      bool after = false;
      for (size_t k = i + 1; k < cps.size(); ++k) {
        if (is_case_ignorable(cps[k])) continue;
        after = is_cased(cps[k]);
        break;
      }
      append_utf8(out, before && !after ? 0x03C2 : 0x03C3);
      continue;
    }
    append_utf8(out, simple_lower(c));
  }
  return out;
}

}  // namespace quillon
