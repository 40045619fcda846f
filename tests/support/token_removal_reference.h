// The token removal as it was first written, the reference that the linear one is checked and
// measured against: remove every occurrence, then go again until none is left. Quadratic on
// nested texts. Test-only.
#pragma once

#include <string>

namespace quillon::test {

inline std::string remove_by_rounds(std::string text, const std::string& token) {
  for (;;) {
    std::string next;
    size_t pos = 0;
    bool found = false;
    for (size_t hit; (hit = text.find(token, pos)) != std::string::npos; pos = hit + token.size()) {
      found = true;
      next.append(text, pos, hit - pos);
    }
    if (!found) return text;
    next.append(text, pos, std::string::npos);
    text = std::move(next);
  }
}

}  // namespace quillon::test
