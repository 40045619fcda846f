// The ICE candidate text of webrtc_ice_candidate in both directions: the WebRTC standard's
// candidate-init record written as JSON.
//
// Written compactly with the keys in this order:
//   {"candidate":"candidate:...","sdpMid":"","sdpMLineIndex":0,"usernameFragment":null}
// Read strictly: keys in any order, other keys ignored; a missing "candidate", a key given twice,
// a value of the wrong type, an "sdpMLineIndex" outside 0..65535 or trailing text is an error.
// Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillon {

struct IceCandidateInit {
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_mline_index;
  std::optional<std::string> username_fragment;
};

// `line` is the stack's candidate attribute; "candidate:" is put in front unless it is there.
std::string write_local_candidate(std::string_view line);

Result<IceCandidateInit> read_ice_candidate(std::string_view json);

}  // namespace quillon

namespace quillon {

// Checks a remote candidate line ("candidate:" optional) against the candidate attribute's
// grammar: foundation, component, transport, priority, address, port, "typ" and a known type,
// then name-value pairs. Returns the reason when it does not fit.
Status check_candidate_line(std::string_view line);

}  // namespace quillon
