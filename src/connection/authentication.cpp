// The phone's `auth`: the token's check, the desktop user's approval and the admission.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>

#include "base/log.h"
#include "connection/handlers/handlers.h"
#include "connection/peer_address.h"
#include "connection/session.h"
#include "protocol/protocol.h"

namespace quillon {
namespace asio = boost::asio;

namespace {

constexpr size_t kMaxMessageBytes = 16 * 1024 * 1024;
constexpr auto kApprovalWait = std::chrono::seconds(30);
// While an approval is awaited the session reads a little ahead, to see a phone that leaves
// behind the messages it sent meanwhile.
constexpr size_t kApprovalReadAheadMessages = 64;
constexpr size_t kApprovalReadAheadBytes = 256 * 1024;

}  // namespace

asio::awaitable<void> handle(Session& s, const msg::Auth& m) {
  return s.authenticate(m);
}

asio::awaitable<void> Session::authenticate(const msg::Auth& auth) {
  const std::string& token = services_->auth_token;
  const bool token_valid = auth.token.size() == token.size() && auth.token == token;
  log_out("Auth request: device={}, is_external={}, token_valid={}", outside(auth.device_name),
          auth.is_external, token_valid);
  if (!token_valid) {
    send(msg::AuthResponse{false, std::nullopt});
    co_return;
  }
  lift_admission_limits();
  if (auth.is_external && is_loopback(peer_.address())) {
    log_out("External connection - auto approving");
    admit(auth.device_name);
    co_return;
  }
  switch (co_await await_approval(auth.device_name)) {
    case Approval::kApproved:
      admit(auth.device_name);
      break;
    case Approval::kRefused:
      send(msg::AuthResponse{false, std::nullopt});
      break;
    case Approval::kWithdrawn:
      break;  // serve() takes the socket's end next
  }
}

void Session::admit(const std::string& device_name) {
  authenticated_ = true;
  ws_.read_message_max(kMaxMessageBytes);
  services_->admissions->admit(device_name, id_);
  std::string name_json;
  write_json_string(device_name, name_json);
  if (app_) app_->emit("device_connected", std::move(name_json));
  send(msg::AuthResponse{true, services_->screen->screen_info()});
  send(msg::CommandList{services_->commands->list()});
}

bool Session::may_read_ahead() const {
  if (read_ahead_.size() >= kApprovalReadAheadMessages) return false;
  size_t bytes = 0;
  for (const auto& in : read_ahead_) bytes += in.text.size();
  return bytes < kApprovalReadAheadBytes;
}

// Whether the socket closed, ended or failed behind the messages read ahead.
bool Session::peer_left() const {
  return !read_ahead_.empty() && read_ahead_.back().is_last();
}

// The wait for the desktop user's answer. It also ends when the phone leaves meanwhile: its
// request is then withdrawn, so that nobody approves a phone that is gone.
asio::awaitable<Session::Approval> Session::await_approval(const std::string& device_name) {
  if (peer_left()) co_return Approval::kWithdrawn;  // a valid auth that a gone phone sent last
  log_out("Local connection - requesting user approval");
  auto pending =
      services_->admissions->request(device_name, peer_ip_text(peer_.address()), strand_);
  const ConnectionRequest& request = pending->request();
  log_out(
      "Added to pending_requests: ConnectionRequest {{ request_id: {}, device_name: {}, "
      "ip_address: {} }}",
      outside_quoted(request.request_id), outside_quoted(request.device_name),
      outside_quoted(request.ip_address));
  if (app_) app_->emit("connection_request", to_json_text(request));

  // The answer is awaited once for the whole wait, beside the reading ahead: a receive from its
  // channel that is cancelled leaves the channel refusing the answer until the next receive.
  // What completes together with the other is kept: parallel_group hands over every result.
  asio::steady_timer deadline(strand_, kApprovalWait);
  auto [order, answer_ec, approved_now, read_ahead_ex, phone_gone] =
      co_await asio::experimental::make_parallel_group(
          pending->answer().async_receive(asio::deferred),
          asio::co_spawn(strand_, read_ahead_until(deadline), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  std::optional<bool> answer;
  if (!answer_ec) answer = approved_now;
  const bool withdrawn = !answer && !read_ahead_ex && phone_gone;
  const bool approved = !withdrawn && answer.value_or(false);
  log_out("Connection approval result: {}", approved);
  pending.reset();  // withdraws the request, if the answer has not taken it already
  if (withdrawn) co_return Approval::kWithdrawn;
  co_return approved ? Approval::kApproved : Approval::kRefused;
}

// Reads the phone's messages ahead, within the read-ahead limits, until `deadline` passes (false)
// or the phone leaves or the session ends (true). A message that arrives as the wait is
// cancelled is kept all the same.
asio::awaitable<bool> Session::read_ahead_until(asio::steady_timer& deadline) {
  for (;;) {
    if (peer_left()) co_return true;
    if (!may_read_ahead()) {
      (void)co_await deadline.async_wait(asio::as_tuple(asio::use_awaitable));
      co_return false;
    }
    auto [order, deadline_ec, in_ec, in] =
        co_await asio::experimental::make_parallel_group(deadline.async_wait(asio::deferred),
                                                         inbox_.async_receive(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (!in_ec) read_ahead_.push_back(std::move(in));
    if (!deadline_ec) co_return false;
    if (in_ec && order[0] == 1) co_return true;  // the session has ended meanwhile
    if (in_ec) co_return false;                  // the whole wait was cancelled
  }
}

}  // namespace quillon
