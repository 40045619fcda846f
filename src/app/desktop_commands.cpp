/*
 * Dispatches each page command by name to the admissions queue, the tunnel, or the client locator
 * and installer, answering through the reply callback with JSON text or an error. Most commands
 * answer before invoke_handler returns. Starting the tunnel and installing the client are spawned
 * as coroutines on the global runtime instead; their blocking job runs on the pool, and the reply
 * comes when the job ends, so the main thread is never held by them.
 */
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

Result<std::string> get_connection_status(const Admissions& admissions) {
  auto device = admissions.connected_device();
  // The connected flag is true exactly when a device is present, and that device goes along with
  // it.
  return to_json_text(ConnectionStatus{device.has_value(), std::move(device)});
}

Result<std::string> get_pending_request(const Admissions& admissions) {
  auto first = admissions.first_pending();
  // No pending request is answered with the JSON literal null, not with an error.
  return first ? to_json_text(*first) : std::string("null");
}

std::string argument_error(const std::string& command, const std::string& key,
                           const std::string& why) {
  // For example, ("respond_to_connection", "approved", "expected a boolean") gives "invalid args
  // `approved` for command `respond_to_connection`: expected a boolean".
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

Result<std::string> respond_to_connection(Admissions& admissions, const std::string& args_json) {
  const std::string command = "respond_to_connection";
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // Text that cannot be parsed, or that is not an object, is reported against requestId, the first
  // key this command reads.
  if (parser.parse(args_json).get(root) != simdjson::SUCCESS || !root.is_object())
    return err(argument_error(command, "requestId", "the arguments are not an object"));
  std::string_view request_id;
  // A missing key also fails get_string, so an absent requestId and a mistyped one get the same
  // error.
  if (root["requestId"].get_string().get(request_id) != simdjson::SUCCESS)
    return err(argument_error(command, "requestId", "expected a string"));
  bool approved = false;
  if (root["approved"].get_bool().get(approved) != simdjson::SUCCESS)
    return err(argument_error(command, "approved", "expected a boolean"));
  // The view points into the parser's memory and is copied into a string for respond; an error
  // from respond is passed on unchanged.
  if (auto answered = admissions.respond(std::string(request_id), approved); !answered)
    return err(answered.error());
  return std::string("null");
}

Result<std::string> get_tunnel_info(const Tunnel& tunnel) {
  auto info = tunnel.info();
  return info ? to_json_text(*info) : std::string("null");
}

// The commands that wait run as tasks on the runtime; their blocking work goes to the pool and
// the page's call completes when the task ends.
template <class Job>
boost::asio::awaitable<void> waiting_command(Job job, platform::CommandReply reply) {
  // The job's own error text reaches the page unchanged, except kJobEndedAbnormally, which is
  // replaced by a fixed message.
  Status status = co_await run_blocking(std::move(job));
  if (status) {
    reply(std::string("null"));
  } else if (status.error() == kJobEndedAbnormally) {
    reply(err("the command ended abnormally"));
  } else {
    reply(err(status.error()));
  }
}

template <class Job>
void spawn_waiting_command(Job job, const platform::CommandReply& reply) {
  // The reply callback is copied into the coroutine, so it outlives invoke_handler. The task is
  // detached, so nothing waits for it or cancels it.
  boost::asio::co_spawn(Runtime::global().executor(), waiting_command(std::move(job), reply),
                        boost::asio::detached);
}

}  // namespace

void invoke_handler(const Program& program, const AppHandle& app, const std::string& command,
                    const std::string& args_json, const platform::CommandReply& reply) {
  // program.services and its admissions pointer are dereferenced on every command, whichever
  // command it is, so both must be set.
  Admissions& admissions = *program.services->admissions;
  if (command == "get_connection_info") {
    auto info = program.connection_info->get();
    reply(info ? to_json_text(*info) : std::string("null"));
  } else if (command == "get_connection_status") {
    reply(get_connection_status(admissions));
  } else if (command == "get_pending_request") {
    reply(get_pending_request(admissions));
  } else if (command == "respond_to_connection") {
    reply(respond_to_connection(admissions, args_json));
  } else if (command == "get_tunnel_info") {
    reply(get_tunnel_info(*program.tunnel));
  } else if (command == "check_accessibility" || command == "request_accessibility") {
    // The accessibility commands answer with constants and never query the system.
    reply(std::string("true"));
  } else if (command == "open_accessibility_settings") {
    reply(std::string("false"));
  } else if (command == "start_tunnel") {
    // The tunnel pointer and the app handle are captured by value, so the job can still use them
    // after invoke_handler returns.
    spawn_waiting_command([tunnel = program.tunnel, app] { return tunnel->start(app); }, reply);
  } else if (command == "stop_tunnel") {
    // Unlike start, stop is answered at once and does not wait on the pool.
    program.tunnel->stop();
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
