// Reading and writing phone messages.
//
// parse_ws_message reads the whole text of one WebSocket text message strictly; any refusal is
// one read error (its wording is shown nowhere). serialize_ws_message and to_json_text write
// compact JSON with fields in declaration order and null for an absent optional value. Stateless;
// callable from any thread at the same time.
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

// {"request_id":...,"device_name":...,"ip_address":...}
void serialize_connection_request(const ConnectionRequest& request, std::string& out);

}  // namespace quillon
