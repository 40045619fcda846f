// The candidate line inside the ICE candidate text of webrtc_ice_candidate: the desktop's own,
// written as the text the phone gets, and the phone's, checked before the WebRTC stack sees it.
// Stateless; callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillon {

// The text of a local candidate, written compactly with the keys in this order:
//   {"candidate":"candidate:...","sdpMid":"","sdpMLineIndex":0,"usernameFragment":null}
// `line` is the stack's candidate attribute; "candidate:" is put in front unless it is there.
std::string write_local_candidate(std::string_view line);

// Checks a remote candidate line ("candidate:" optional) against the candidate attribute's
// grammar: foundation, component, transport, priority, address, port, "typ" and a known type,
// then name-value pairs. Returns the reason when it does not fit.
Status check_candidate_line(std::string_view line);

}  // namespace quillon
