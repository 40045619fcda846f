/*
 * Writes the desktop's candidate as the JSON text the phone receives, and checks a candidate line
 * from the phone field by field. The line check splits on spaces, tests component, transport,
 * priority, port, "typ" and the candidate type, and requires an even number of trailing words.
 */
#include "streaming/ice_candidate_line.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/protocol.h"

namespace quillon {

std::string write_local_candidate(std::string_view line) {
  constexpr std::string_view kPrefix = "candidate:";
  std::string text =
      line.starts_with(kPrefix) ? std::string(line) : std::string(kPrefix) + std::string(line);
  // sdpMid "", index 0 and no username fragment are fixed here; the key order and formatting come
  // from to_json_text.
  return to_json_text(IceCandidateInit{std::move(text), "", 0, std::nullopt});
}

namespace {

// Accepts only decimal digits, at most 20, with a value no greater than max. Testing v against
// (max - d) / 10 before multiplying rejects overflow: with max 65535, "65536" fails because 6553 >
// 6552.
bool parse_u64(std::string_view s, std::uint64_t max) {
  if (s.empty() || s.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

}  // namespace

// Empty words from repeated spaces are dropped, and "Tcp" counts as tcp. The foundation and
// address fields are not checked.
Status check_candidate_line(std::string_view line) {
  if (line.starts_with("candidate:")) line.remove_prefix(10);
  std::vector<std::string_view> f;
  while (!line.empty()) {
    const size_t space = line.find(' ');
    std::string_view word = line.substr(0, space);
    if (!word.empty()) f.push_back(word);
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  if (f.size() < 8) return err(fmt::format("candidate has {} fields, at least 8 needed", f.size()));
  if (!parse_u64(f[1], 65535)) return err(fmt::format("invalid component: {}", f[1]));
  const std::string transport = [&] {
    std::string t(f[2]);
    for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return t;
  }();
  if (transport != "udp" && transport != "tcp")
    return err(fmt::format("unknown transport: {}", f[2]));
  if (!parse_u64(f[3], 0xFFFFFFFFu)) return err(fmt::format("invalid priority: {}", f[3]));
  if (!parse_u64(f[5], 65535)) return err(fmt::format("invalid port: {}", f[5]));
  if (f[6] != "typ") return err(fmt::format("expected \"typ\", found {}", f[6]));
  if (f[7] != "host" && f[7] != "srflx" && f[7] != "prflx" && f[7] != "relay") {
    return err(fmt::format("unknown candidate type: {}", f[7]));
  }
  // Extensions are name-value pairs, so the word count past the type must be even.
  if ((f.size() - 8) % 2 != 0) return err("candidate extension without a value");
  return {};
}

}  // namespace quillon
