// Reading and writing phone messages.
//
// parse_ws_message reads the whole text of one WebSocket text message strictly; any refusal is
// one read error (its wording is shown nowhere). to_json_text writes compact JSON with fields in
// declaration order. Stateless; callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "connection/protocol/messages.h"

namespace quillon {

Result<WsMessage> parse_ws_message(std::string_view text);

// Appends the JSON form of `message` to `out`.
void serialize_ws_message(const WsMessage& message, std::string& out);

// The JSON text of `message`, built in a buffer that starts at 128 bytes.
std::string to_json_text(const WsMessage& message);

// {"request_id":...,"device_name":...,"ip_address":...}
void serialize_connection_request(const ConnectionRequest& request, std::string& out);

// Appends `text` as a JSON string: only '"', '\\' and U+0000..U+001F are escaped.
void write_json_string(std::string_view text, std::string& out);

}  // namespace quillon
