// Reading and writing phone messages, the ICE candidate text they carry, and the desktop page's
// records.
//
// parse_ws_message reads the whole text of one WebSocket text message strictly; any refusal is
// one read error (its wording is shown nowhere). read_ice_candidate reads by the same rules and
// says why it refuses. serialize_ws_message and to_json_text write compact JSON with fields in
// declaration order and null for an absent optional value. Stateless; callable from any thread
// at the same time.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "protocol/json_writer.h"
#include "protocol/messages.h"

namespace quillon {

Result<WsMessage> parse_ws_message(std::string_view text);

// Appends the JSON form of `message` to `out`. Writing to memory cannot fail.
void serialize_ws_message(const WsMessage& message, std::string& out);

// The JSON text of `message`, built in a buffer that starts at 128 bytes.
std::string to_json_text(const WsMessage& message);

// The text of a webrtc_ice_candidate from the phone: keys in any order, other keys ignored; a
// missing "candidate", a key given twice, a value of the wrong type, an "sdpMLineIndex" outside
// 0..65535 or more than white space after the object is an error.
Result<IceCandidateInit> read_ice_candidate(std::string_view text);

// The JSON object of a record:
//   {"candidate":...,"sdpMid":...,"sdpMLineIndex":...,"usernameFragment":...}
//   {"request_id":...,"device_name":...,"ip_address":...}
//   {"ip":...,"port":...,"qr_code":...,"auth_token":...}
//   {"connected":...,"device":...}
//   {"url":...,"qr_code":...}
//   {"installed":...,"is_system":...,"is_local":...,"path":...}
std::string to_json_text(const IceCandidateInit& candidate);
std::string to_json_text(const ConnectionRequest& request);
std::string to_json_text(const ConnectionInfo& info);
std::string to_json_text(const ConnectionStatus& status);
std::string to_json_text(const TunnelInfo& info);
std::string to_json_text(const CloudflaredStatus& status);

}  // namespace quillon
