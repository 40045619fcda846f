#include "app/desktop_commands.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/cloudflared_installer.h"
#include "app/cloudflared_locator.h"
#include "app/tunnel.h"
#include "base/blocking_pool.h"
#include "base/log.h"
#include "base/runtime.h"
#include "protocol/protocol.h"

namespace quillon {
namespace {

std::string optional_string_json(const std::optional<std::string>& s) {
  if (!s) return "null";
  std::string out;
  write_json_string(*s, out);
  return out;
}

Result<std::string> get_connection_status(const AppState& state) {
  auto device = state.connected_device.get();
  return fmt::format("{{\"connected\":{},\"device\":{}}}", device.has_value(),
                     optional_string_json(device ? std::optional(device->name) : std::nullopt));
}

Result<std::string> get_pending_request(const AppState& state) {
  auto first = state.pending_requests.read([](const std::vector<ConnectionRequest>& list) {
    return list.empty() ? std::optional<ConnectionRequest>() : list.front();
  });
  if (!first) return std::string("null");
  std::string out;
  serialize_connection_request(*first, out);
  return out;
}

std::string argument_error(const std::string& command, const std::string& key,
                           const std::string& why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

Result<std::string> respond_to_connection(AppState& state, const std::string& args_json) {
  const std::string command = "respond_to_connection";
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(args_json).get(root) != simdjson::SUCCESS || !root.is_object())
    return err(argument_error(command, "requestId", "the arguments are not an object"));
  std::string_view request_id_view;
  if (root["requestId"].get_string().get(request_id_view) != simdjson::SUCCESS)
    return err(argument_error(command, "requestId", "expected a string"));
  bool approved = false;
  if (root["approved"].get_bool().get(approved) != simdjson::SUCCESS)
    return err(argument_error(command, "approved", "expected a boolean"));
  const std::string request_id(request_id_view);

  state.pending_requests.write([&](std::vector<ConnectionRequest>& list) {
    std::erase_if(list, [&](const ConnectionRequest& r) { return r.request_id == request_id; });
  });
  return state.approval_senders.write(
      [&](std::map<std::string, ApprovalSender>& senders) -> Result<std::string> {
        auto it = senders.find(request_id);
        if (it == senders.end()) return err("Connection request not found");
        ApprovalSender sender = std::move(it->second);
        senders.erase(it);
        if (!sender.try_send(approved)) return err("Failed to send response");
        return std::string("null");
      });
}

Result<std::string> get_tunnel_info(const AppState& state) {
  auto info = state.tunnel_info.get();
  return info ? tunnel_info_json(*info) : std::string("null");
}

// The commands that wait run as tasks on the runtime; their blocking work goes to the pool and
// the page's call completes when the task ends.
template <class Job>
boost::asio::awaitable<void> waiting_command(Job job, platform::CommandReply reply) {
  auto status = co_await run_blocking(std::move(job));
  if (!status) {
    reply(err("the command ended abnormally"));
  } else if (!status->ok()) {
    reply(err(status->error()));
  } else {
    reply(std::string("null"));
  }
}

template <class Job>
void spawn_waiting_command(Job job, const platform::CommandReply& reply) {
  boost::asio::co_spawn(Runtime::global().executor(), waiting_command(std::move(job), reply),
                        boost::asio::detached);
}

}  // namespace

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

void invoke_handler(const SharedAppState& state, const AppHandle& app, const std::string& command,
                    const std::string& args_json, const platform::CommandReply& reply) {
  if (command == "get_connection_info") {
    auto info = state->connection_info.get();
    reply(info ? connection_info_json(*info) : std::string("null"));
  } else if (command == "get_connection_status") {
    reply(get_connection_status(*state));
  } else if (command == "get_pending_request") {
    reply(get_pending_request(*state));
  } else if (command == "respond_to_connection") {
    reply(respond_to_connection(*state, args_json));
  } else if (command == "get_tunnel_info") {
    reply(get_tunnel_info(*state));
  } else if (command == "check_accessibility" || command == "request_accessibility") {
    reply(std::string("true"));
  } else if (command == "open_accessibility_settings") {
    reply(std::string("false"));
  } else if (command == "start_tunnel") {
    spawn_waiting_command([state, app] { return start_tunnel(state, app); }, reply);
  } else if (command == "stop_tunnel") {
    stop_tunnel(*state);
    reply(std::string("null"));
  } else if (command == "check_cloudflared") {
    reply(std::string(check_cloudflared() ? "true" : "false"));
  } else if (command == "get_cloudflared_status") {
    reply(get_cloudflared_status());
  } else if (command == "install_cloudflared") {
    spawn_waiting_command([app] { return install_cloudflared(app); }, reply);
  } else {
    reply(err(fmt::format("command {} not found", command)));
  }
}

}  // namespace quillon
