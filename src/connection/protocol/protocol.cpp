// Placeholder until the strict reader and the exact writer land.
#include "connection/protocol/protocol.h"

namespace quillon {

Result<WsMessage> parse_ws_message(std::string_view) { return err("not implemented"); }

void serialize_ws_message(const WsMessage&, std::string&) {}

std::string to_json_text(const WsMessage& message) {
  std::string out;
  out.reserve(128);
  serialize_ws_message(message, out);
  return out;
}

void write_json_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void serialize_connection_request(const ConnectionRequest& r, std::string& out) {
  out.append("{\"request_id\":");
  write_json_string(r.request_id, out);
  out.append(",\"device_name\":");
  write_json_string(r.device_name, out);
  out.append(",\"ip_address\":");
  write_json_string(r.ip_address, out);
  out.push_back('}');
}

}  // namespace quillon
