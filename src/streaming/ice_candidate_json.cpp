/*
 * Writes the desktop's ICE candidate as candidate-init JSON, reads the phone's candidate-init JSON
 * into an IceCandidateInit with simdjson's DOM parser, and checks a candidate line field by field.
 * Reading accepts keys in any order, ignores unknown keys, rejects a known key given twice or a
 * value of the wrong type, and requires "candidate". The line check splits on spaces and tests the
 * positional fields and the count of trailing name-value words.
 */
#include "streaming/ice_candidate_json.h"

#include <simdjson.h>

#include <fmt/format.h>

#include <vector>

#include "protocol/protocol.h"

namespace quillon {
namespace {

// Passed to the parser as its maximum nesting depth; deeper documents fail to parse.
constexpr size_t kMaxDepth = 127;

// Null clears the optional; any other non-string value is an error that names the key.
Status read_optional_string(const simdjson::dom::element& v, std::string_view key,
                            std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::string_view s;
  if (v.get_string().get(s) != simdjson::SUCCESS) {
    return err(fmt::format("invalid type for `{}`: expected a string or null", key));
  }
  out = std::string(s);
  return {};
}

}  // namespace

std::string write_local_candidate(std::string_view line) {
  constexpr std::string_view kPrefix = "candidate:";
  // Example: "1 1 udp 2122 ..." becomes "candidate:1 1 udp 2122 ...", while a line that already
  // starts with the prefix is kept as is. sdpMid, sdpMLineIndex and usernameFragment are fixed at
  // "", 0 and null.
  std::string text =
      line.starts_with(kPrefix) ? std::string(line) : std::string(kPrefix) + std::string(line);
  std::string out;
  out.reserve(text.size() + 80);
  out.append("{\"candidate\":");
  write_json_string(text, out);
  out.append(",\"sdpMid\":\"\",\"sdpMLineIndex\":0,\"usernameFragment\":null}");
  return out;
}

Result<IceCandidateInit> read_ice_candidate(std::string_view json) {
  simdjson::dom::parser parser;
  // Capacity follows the input length; a failure to reserve it is reported as the reader being
  // unavailable.
  if (parser.allocate(json.size() + 64, kMaxDepth) != simdjson::SUCCESS) {
    return err("JSON reader unavailable");
  }
  // simdjson needs padding after the input, so the text is copied into a padded_string.
  simdjson::padded_string text(json);
  simdjson::dom::element root;
  if (auto e = parser.parse(text).get(root); e != simdjson::SUCCESS) {
    return err(fmt::format("invalid JSON: {}", simdjson::error_message(e)));
  }
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) {
    return err("invalid type: expected an RTCIceCandidateInit object");
  }
  IceCandidateInit out;
  // Duplicate detection: a key's second appearance fails with its name.
  bool seen[4] = {false, false, false, false};
  static constexpr std::string_view kKeys[4] = {"candidate", "sdpMid", "sdpMLineIndex",
                                                "usernameFragment"};
  for (auto field : object) {
    int which = -1;
    for (int i = 0; i < 4; ++i) {
      // Keys match exactly and case-sensitively, so "SdpMid" is ignored as unknown.
      if (field.key == kKeys[i]) which = i;
    }
    if (which < 0) continue;
    if (seen[which]) return err(fmt::format("duplicate field `{}`", kKeys[which]));
    seen[which] = true;
    const simdjson::dom::element& v = field.value;
    switch (which) {
      case 0: {
        std::string_view s;
        if (v.get_string().get(s) != simdjson::SUCCESS) {
          return err("invalid type for `candidate`: expected a string");
        }
        out.candidate = std::string(s);
        break;
      }
      case 1:
        if (auto st = read_optional_string(v, "sdpMid", out.sdp_mid); !st) return err(st.error());
        break;
      case 2: {
        // Null leaves sdp_mline_index empty.
        if (v.is_null()) break;
        std::uint64_t n = 0;
        // Only integers written without fraction or exponent are integers here.
        const auto type = v.type();
        // simdjson types 1.0 and 1e0 as doubles, so they are rejected. A negative integer is
        // INT64, and get_uint64 fails on it. 70000 passes both checks but exceeds 65535.
        if ((type != simdjson::dom::element_type::INT64 &&
             type != simdjson::dom::element_type::UINT64) ||
            v.get_uint64().get(n) != simdjson::SUCCESS || n > 65535) {
          return err(
              "invalid value for `sdpMLineIndex`: expected an integer from 0 to 65535 or null");
        }
        out.sdp_mline_index = static_cast<std::uint16_t>(n);
        break;
      }
      case 3:
        if (auto st = read_optional_string(v, "usernameFragment", out.username_fragment); !st) {
          return err(st.error());
        }
        break;
    }
  }
  // Only candidate is required; absent optional keys stay empty.
  if (!seen[0]) return err("missing field `candidate`");
  return out;
}

}  // namespace quillon

namespace quillon {
namespace {

// Accepts decimal digits only, at most 20 of them, with a value no greater than max, and reports
// validity without returning the value. Checking v against (max - d) / 10 before multiplying
// catches overflow: with max 65535, "65535" passes because 6553 <= 6553, and "65536" fails because
// 6553 > 6552. Leading zeros such as "007" pass.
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

// Runs of spaces give empty words, which are dropped. The foundation (f[0]) and address (f[4]) are
// not checked. The transport is compared in lower case, so "UDP" passes.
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
  // Words after the type come in name-value pairs: 10 words pass, 9 fail.
  if ((f.size() - 8) % 2 != 0) return err("candidate extension without a value");
  return {};
}

}  // namespace quillon
