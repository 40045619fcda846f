#include "app/desktop_commands.h"

#include <fmt/format.h>

#include "connection/protocol/protocol.h"

namespace quillon {

std::string connection_info_json(const ConnectionInfo& info) {
  std::string out = "{\"ip\":";
  write_json_string(info.ip, out);
  out += fmt::format(",\"port\":{},\"qr_code\":", info.port);
  write_json_string(info.qr_code, out);
  out += ",\"auth_token\":";
  write_json_string(info.auth_token, out);
  out += '}';
  return out;
}

void invoke_handler(const SharedAppState& state, const AppHandle&, const std::string& command,
                    const std::string&, const platform::CommandReply& reply) {
  if (command == "get_connection_info") {
    auto info = state->connection_info.get();
    reply(info ? connection_info_json(*info) : std::string("null"));
    return;
  }
  reply(err(fmt::format("command {} not found", command)));
}

}  // namespace quillon
