#include "connection/connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>

#include "base/log.h"
#include "base/uuid.h"
#include "connection/connection_state.h"
#include "connection/dispatch.h"
#include "connection/protocol/protocol.h"
#include "connection/received_text_log.h"

namespace quillon {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

constexpr size_t kMaxMessageBytes = 16 * 1024 * 1024;
// Before admission only an `auth` is of use, a few hundred bytes: a crowd that never admits may
// not make the program hold 16 MiB for each of its sockets.
constexpr size_t kUnadmittedMessageBytes = 64 * 1024;
// From the handshake to a valid token; a phone sends its `auth` at once. The approval that
// follows has its own wait.
constexpr auto kAdmissionTimeLimit = std::chrono::seconds(30);
constexpr auto kApprovalWait = std::chrono::seconds(30);
// While an approval is awaited the reader reads a little ahead, to see a phone that leaves
// behind the messages it sent meanwhile.
constexpr size_t kApprovalReadAheadMessages = 64;
constexpr size_t kApprovalReadAheadBytes = 256 * 1024;
constexpr auto kTickPeriod = std::chrono::milliseconds(50);

std::atomic<std::uint64_t> next_connection_id{1};

// A failed or impossible raise is ignored.
void emit_event(const AppHandle& app, std::string_view name, std::string payload) {
  if (app) app->emit(name, std::move(payload));
}

std::string endpoint_text(const tcp::endpoint& ep) {
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

bool is_loopback(const asio::ip::address& a) {
  if (a.is_v4()) return (a.to_v4().to_uint() >> 24) == 127;
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return (asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_uint() >> 24) == 127;
  return false;
}

std::string ip_text(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

// Closes a connection that the admission limits gave up on: the reader and the loop see the
// flag, and whatever it waits on (its handshake, a read, a send) is cancelled.
void turn_away(Connection& c) {
  if (c.closed || !c.unadmitted_place) return;  // gone, or it has shown the token meanwhile
  c.turned_away = true;
  c.unadmitted_place.reset();
  if (c.admission_timer) c.admission_timer->cancel();
  boost::system::error_code ec;
  beast::get_lowest_layer(*c.ws).socket().cancel(ec);
  if (c.wake) c.wake->notify();
}

// The registry's turn-away, which may come on any thread, handed to the connection's strand.
std::function<void()> turn_away_on_strand(const std::shared_ptr<Connection>& c) {
  return [strand = c->strand, weak = std::weak_ptr<Connection>(c)] {
    asio::post(strand, [weak] {
      if (auto held = weak.lock()) turn_away(*held);
    });
  };
}

// A valid token: the limits of a connection that has not shown one no longer apply, so an
// approval may take its whole wait.
void lift_admission_limits(Connection& c) {
  c.unadmitted_place.reset();
  if (c.admission_timer) c.admission_timer->cancel();
}

// Gives the connection kAdmissionTimeLimit to show the token; the timer holds it only weakly.
void start_admission_timer(const std::shared_ptr<Connection>& c) {
  c->admission_timer = std::make_unique<asio::steady_timer>(c->strand, kAdmissionTimeLimit);
  c->admission_timer->async_wait(
      [weak = std::weak_ptr<Connection>(c)](boost::system::error_code ec) {
        if (auto held = weak.lock(); held && !ec) turn_away(*held);
      });
}

bool may_read_ahead(const Connection& c) {
  if (c.incoming.empty()) return true;
  if (!c.awaiting_approval || c.incoming.size() >= kApprovalReadAheadMessages) return false;
  size_t bytes = 0;
  for (const auto& in : c.incoming) bytes += in.text.size();
  return bytes < kApprovalReadAheadBytes;
}

// Whether the reader has seen the socket close, end or fail behind the messages still queued.
bool peer_left(const Connection& c) {
  return !c.incoming.empty() && c.incoming.back().is_last();
}

// Reads one message at a time into `incoming`, and the next only once the loop took it (or,
// while an approval is awaited, a few ahead).
asio::awaitable<void> socket_reader(std::shared_ptr<Connection> c) {
  for (;;) {
    IncomingMessage in;
    if (!c->turned_away) {
      beast::flat_buffer buffer;
      boost::system::error_code ec;
      co_await c->ws->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (c->closed) co_return;
      if (!ec) {
        in.kind = c->ws->got_text() ? IncomingMessage::Kind::kText : IncomingMessage::Kind::kBinary;
        if (in.kind == IncomingMessage::Kind::kText)
          in.text = beast::buffers_to_string(buffer.data());
      } else if (ec == websocket::error::closed) {
        in.kind = IncomingMessage::Kind::kClose;
      } else if (ec == asio::error::eof || ec == beast::error::timeout) {
        in.kind = IncomingMessage::Kind::kEnd;
      } else {
        in.kind = IncomingMessage::Kind::kError;
        in.text = ec.message();
      }
    }
    if (c->turned_away) in = IncomingMessage{};  // ends like a socket that went away
    const bool last = in.is_last();
    c->incoming.push_back(std::move(in));
    c->wake->notify();
    if (last) co_return;
    while (!may_read_ahead(*c) && !c->closed) co_await c->consumed->wait();
    if (c->closed) co_return;
  }
}

// The 50 ms tick, running only while the connection streams and is authenticated.
asio::awaitable<void> ticker(std::shared_ptr<Connection> c) {
  asio::steady_timer timer(c->strand);
  while (!c->closed && c->is_streaming && c->authenticated) {
    timer.expires_after(kTickPeriod);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    c->tick_ready = true;
    c->wake->notify();
  }
  c->tick_running = false;
}

void ensure_ticker(const std::shared_ptr<Connection>& c) {
  if (c->tick_running || !c->is_streaming || !c->authenticated) return;
  c->tick_running = true;
  asio::co_spawn(c->strand, ticker(c), asio::detached);
}

asio::awaitable<void> admit(Connection& c, const std::string& device_name) {
  c.authenticated = true;
  c.ws->read_message_max(kMaxMessageBytes);
  const std::uint64_t id = c.id;
  c.services->admissions->admit(device_name, id);
  std::string name_json;
  write_json_string(device_name, name_json);
  emit_event(c.app, "device_connected", std::move(name_json));

  msg::AuthResponse response;
  response.success = true;
  response.screen_info = c.services->screen->screen_info();
  WsMessage auth_reply = std::move(response);
  co_await send_ws_message(c.ws_sender, std::move(auth_reply));
  WsMessage list = msg::CommandList{c.services->commands->list()};
  co_await send_ws_message(c.ws_sender, std::move(list));
}

asio::awaitable<void> refuse(Connection& c) {
  WsMessage reply = msg::AuthResponse{false, std::nullopt};
  co_await send_ws_message(c.ws_sender, std::move(reply));
}

enum class Approval { kApproved, kRefused, kWithdrawn };

// The wait for the desktop user's answer. It also ends when the phone leaves meanwhile: its
// request is then withdrawn, so that nobody approves a phone that is gone.
asio::awaitable<Approval> request_approval(Connection& c, const std::string& device_name) {
  if (peer_left(c)) co_return Approval::kWithdrawn;  // a valid auth that a gone phone sent last
  log_out("Local connection - requesting user approval");
  auto pending = c.services->admissions->request(device_name, ip_text(c.peer.address()), c.strand);
  const ConnectionRequest& request = pending->request();
  log_out("Added to pending_requests: ConnectionRequest {{ request_id: {}, device_name: {}, "
          "ip_address: {} }}",
          outside_quoted(request.request_id), outside_quoted(request.device_name),
          outside_quoted(request.ip_address));
  std::string payload;
  serialize_connection_request(request, payload);
  emit_event(c.app, "connection_request", std::move(payload));

  bool withdrawn = false;
  // The answer's handler may still run after this wait has ended; it holds what it writes.
  auto answer = std::make_shared<std::optional<bool>>();
  pending->answer().async_receive(
      [answer, wake = c.wake](boost::system::error_code ec, bool value) {
        if (!ec) *answer = value;
        wake->notify();
      });
  c.awaiting_approval = true;
  c.consumed->notify();  // the reader may read ahead now
  const auto deadline = std::chrono::steady_clock::now() + kApprovalWait;
  for (;;) {
    if (peer_left(c)) {
      withdrawn = true;
      break;
    }
    if (answer->has_value()) break;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    co_await c.wake->wait_for(deadline - now);
  }
  c.awaiting_approval = false;
  const bool approved = !withdrawn && answer->value_or(false);
  pending->answer().cancel();
  log_out("Connection approval result: {}", approved);
  pending.reset();
  if (withdrawn) co_return Approval::kWithdrawn;
  co_return approved ? Approval::kApproved : Approval::kRefused;
}

asio::awaitable<void> authenticate(std::shared_ptr<Connection> c, msg::Auth auth) {
  const std::string& token = c->services->auth_token;
  const bool token_valid = auth.token.size() == token.size() && auth.token == token;
  log_out("Auth request: device={}, is_external={}, token_valid={}", outside(auth.device_name),
          auth.is_external, token_valid);
  if (!token_valid) {
    co_await refuse(*c);
    co_return;
  }
  lift_admission_limits(*c);
  if (auth.is_external && is_loopback(c->peer.address())) {
    log_out("External connection - auto approving");
    co_await admit(*c, auth.device_name);
    ensure_ticker(c);
    co_return;
  }
  switch (co_await request_approval(*c, auth.device_name)) {
    case Approval::kApproved:
      co_await admit(*c, auth.device_name);
      ensure_ticker(c);
      break;
    case Approval::kRefused:
      co_await refuse(*c);
      break;
    case Approval::kWithdrawn:
      break;  // the loop takes the socket's end next
  }
}

asio::awaitable<void> handle_text(std::shared_ptr<Connection> c, std::string text) {
  log_out("Received text message: {}",
          outside(received_text_for_log(text, c->services->auth_token)));
  auto parsed = parse_ws_message(text);
  if (!parsed) co_return;
  if (auto* auth = std::get_if<msg::Auth>(&parsed.value())) {
    co_await authenticate(c, std::move(*auth));
    co_return;
  }
  if (!c->authenticated) co_return;
  co_await dispatch_message(c, std::move(parsed.value()));
  ensure_ticker(c);
}

void close_connection(Connection& c) {
  log_out("Connection closed: {}", endpoint_text(c.peer));
  const std::uint64_t id = c.id;
  // Only the connection that named the device last clears it: another phone may be connected.
  c.services->admissions->leave(id);
  emit_event(c.app, "device_disconnected", "null");
  release_connection_sessions(c);
  c.closed = true;
  lift_admission_limits(c);
  c.frame_rx = FrameReceiver();
  c.pty.reset();
  c.pty_output_rx = Receiver<std::string>();
  c.ice_candidate_rx = Receiver<std::string>();
  c.ice_candidate_tx = Sender<std::string>();
  c.consumed->notify();
  boost::system::error_code ec;
  beast::get_lowest_layer(*c.ws).socket().cancel(ec);
}

enum Source { kFrame = 0, kIce = 1, kPty = 2, kTick = 3, kSocket = 4 };

bool source_ready(Connection& c, int s) {
  switch (s) {
    case kFrame: return c.is_streaming && c.frame_rx && c.frame_rx.ready();
    case kIce: return c.ice_candidate_rx && c.ice_candidate_rx.ready();
    case kPty: return c.pty_output_rx && c.pty_output_rx.ready();
    case kTick: return c.is_streaming && c.authenticated && c.tick_ready;
    case kSocket: return !c.incoming.empty();
  }
  return false;
}

// One turn of the loop's action on the source taken; false when the connection is to close.
asio::awaitable<bool> act(std::shared_ptr<Connection> c, int source) {
  switch (source) {
    case kFrame: {
      auto item = c->frame_rx.try_receive();
      if (item.status != FrameReceiver::Status::kFrame) co_return true;  // lag or end: nothing
      co_return co_await c->ws_sender->send_binary(*item.frame);
    }
    case kIce: {
      std::string candidate;
      if (c->ice_candidate_rx.try_receive(candidate) == TryReceive::kValue) {
        WsMessage m = msg::WebRTCIceCandidate{std::move(candidate)};
        co_await send_ws_message(c->ws_sender, std::move(m));
      }
      co_return true;
    }
    case kPty: {
      std::string chunk;
      switch (c->pty_output_rx.try_receive(chunk)) {
        case TryReceive::kValue: {
          WsMessage m = msg::PtyOutput{std::move(chunk)};
          co_await send_ws_message(c->ws_sender, std::move(m));
          break;
        }
        case TryReceive::kClosed:
          c->pty_output_rx = Receiver<std::string>();  // the reader has stopped
          break;
        case TryReceive::kEmpty: break;
      }
      co_return true;
    }
    case kTick:
      c->tick_ready = false;
      co_return true;
    case kSocket: {
      IncomingMessage in = std::move(c->incoming.front());
      c->incoming.pop_front();
      c->consumed->notify();
      switch (in.kind) {
        case IncomingMessage::Kind::kText:
          co_await handle_text(c, std::move(in.text));
          co_return true;
        case IncomingMessage::Kind::kBinary: co_return true;
        case IncomingMessage::Kind::kClose:
        case IncomingMessage::Kind::kEnd: co_return false;
        case IncomingMessage::Kind::kError:
          log_err("Error reading message: {}", in.text);
          co_return false;
      }
    }
  }
  co_return true;
}

asio::awaitable<void> run_loop(std::shared_ptr<Connection> c) {
  std::minstd_rand rng(static_cast<std::uint32_t>(std::random_device{}()));
  std::uniform_int_distribution<int> first(0, 4);
  while (!c->turned_away) {
    int taken = -1;
    const int start = first(rng);
    for (int k = 0; k < 5 && taken < 0; ++k) {
      int s = (start + k) % 5;
      if (source_ready(*c, s)) taken = s;
    }
    if (taken < 0) {
      co_await c->wake->wait();
      continue;
    }
    if (!co_await act(c, taken)) break;
  }
  close_connection(*c);
}

}  // namespace

asio::awaitable<void> handle_connection(tcp::socket socket, tcp::endpoint peer,
                                        SharedServices services, AppHandle app) {
  auto strand = socket.get_executor();
  auto ws = std::make_shared<WebSocket>(std::move(socket));
  ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws->read_message_max(kUnadmittedMessageBytes);

  auto c = std::make_shared<Connection>();
  c->strand = strand;
  c->ws = ws;
  // From the accept on, so that a crowd of handshakes is bounded too.
  c->unadmitted_place =
      services->unadmitted->arrive(ip_text(peer.address()), turn_away_on_strand(c));

  boost::system::error_code ec;
  co_await ws->async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    log_err("WebSocket handshake failed: {}", ec.message());
    boost::system::error_code ignored;
    beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(*ws).close();
    co_return;
  }
  log_out("New connection from: {}", endpoint_text(peer));

  c->id = next_connection_id.fetch_add(1);
  c->peer = peer;
  c->services = std::move(services);
  c->app = std::move(app);
  c->ws_sender = std::make_shared<WsSender>(ws);
  c->wake = std::make_shared<StrandSignal>(strand);
  c->consumed = std::make_shared<StrandSignal>(strand);
  auto [ice_tx, ice_rx] = make_channel<std::string>(kIceCandidateCapacity);
  c->ice_candidate_tx = std::move(ice_tx);
  c->ice_candidate_rx = std::move(ice_rx);
  c->watch(c->ice_candidate_rx);

  asio::co_spawn(strand, socket_reader(c), asio::detached);
  if (c->unadmitted_place) start_admission_timer(c);
  co_await run_loop(c);
}

}  // namespace quillon
