#include "connection/received_text_log.h"

#include "base/utf8.h"

namespace quillon {

std::string received_text_for_log(std::string_view text, std::string_view token) {
  std::string out;
  out.reserve(text.size() < 256 ? text.size() : 256);
  out.assign(text);
  // Removing one occurrence can join its neighbours into a new one, so go on until none is
  // left: the log must never show the token.
  while (!token.empty()) {
    std::string next;
    next.reserve(out.size());
    size_t pos = 0;
    bool found = false;
    for (;;) {
      size_t hit = out.find(token, pos);
      if (hit == std::string::npos) break;
      found = true;
      next.append(out, pos, hit - pos);
      pos = hit + token.size();
    }
    if (!found) break;
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  }
  // A text message is valid UTF-8, so the cut only has to step back over continuation bytes.
  out.resize(utf8_floor_boundary(out, 200));
  return out;
}

}  // namespace quillon
