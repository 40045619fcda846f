// The phone's `auth`: the token's check, the desktop user's approval and the admission.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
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
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr size_t kMaxMessageBytes = 16 * 1024 * 1024;
constexpr auto kApprovalWait = std::chrono::seconds(30);
// While an approval is awaited the session reads a little ahead, to see a phone that leaves
// behind the messages it sent meanwhile.
constexpr size_t kApprovalReadAheadMessages = 64;
constexpr size_t kApprovalReadAheadBytes = 256 * 1024;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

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
  std::string payload;
  serialize_connection_request(request, payload);
  if (app_) app_->emit("connection_request", std::move(payload));

  asio::steady_timer deadline(strand_, kApprovalWait);
  std::optional<bool> answer;
  bool withdrawn = false;
  for (;;) {
    if (peer_left()) {
      withdrawn = true;
      break;
    }
    if (may_read_ahead()) {
      auto got = co_await (pending->answer().async_receive(kNoThrow) ||
                           deadline.async_wait(kNoThrow) || inbox_.async_receive(kNoThrow));
      if (got.index() == 0) {
        auto [ec, approved] = std::get<0>(got);
        if (!ec) answer = approved;
        break;
      }
      if (got.index() == 1) break;
      auto [ec, in] = std::get<2>(std::move(got));
      if (ec) {
        withdrawn = true;  // the session has ended meanwhile
        break;
      }
      read_ahead_.push_back(std::move(in));
    } else {
      auto got =
          co_await (pending->answer().async_receive(kNoThrow) || deadline.async_wait(kNoThrow));
      if (got.index() == 0) {
        auto [ec, approved] = std::get<0>(got);
        if (!ec) answer = approved;
      }
      break;
    }
  }
  const bool approved = !withdrawn && answer.value_or(false);
  log_out("Connection approval result: {}", approved);
  pending.reset();  // withdraws the request, if the answer has not taken it already
  if (withdrawn) co_return Approval::kWithdrawn;
  co_return approved ? Approval::kApproved : Approval::kRefused;
}

}  // namespace quillon
