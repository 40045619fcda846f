// The session's start, its reading and serving, and its close. The writer is in
// session_writer.cpp, the authentication in authentication.cpp.
#include "connection/session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>

#include <atomic>
#include <chrono>
#include <concepts>
#include <optional>
#include <variant>

#include "base/log.h"
#include "connection/handlers/handlers.h"
#include "connection/peer_address.h"
#include "connection/received_text_log.h"
#include "protocol/protocol.h"

namespace quillon {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// Before admission only an `auth` is of use, a few hundred bytes: a crowd that never admits may
// not make the program hold 16 MiB for each of its sockets.
constexpr size_t kUnadmittedMessageBytes = 64 * 1024;
// From the handshake to a valid token; a phone sends its `auth` at once. The approval that
// follows has its own wait.
constexpr auto kAdmissionTimeLimit = std::chrono::seconds(30);

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

std::atomic<std::uint64_t> next_session_id{1};

template <class T>
concept Handled = requires(Session& s, const T& m) {
  handle(s, m);
};

template <class T>
concept HoldsConnection = requires(Session& s, const T& m) {
  { handle(s, m) } -> std::same_as<asio::awaitable<void>>;
};

template <class... T>
constexpr bool every_kind_handled(const std::variant<T...>*) {
  return (Handled<T> && ...);
}
static_assert(every_kind_handled(static_cast<const WsMessage*>(nullptr)),
              "every message kind has its handler");

// A failed or impossible raise is ignored.
void emit_event(const AppHandle& app, std::string_view name, std::string payload) {
  if (app) app->emit(name, std::move(payload));
}

}  // namespace

std::optional<asio::awaitable<void>> dispatch(Session& s, const WsMessage& message) {
  return std::visit(
      [&s](const auto& m) -> std::optional<asio::awaitable<void>> {
        if constexpr (HoldsConnection<std::decay_t<decltype(m)>>) {
          return handle(s, m);
        } else {
          handle(s, m);
          return std::nullopt;
        }
      },
      message);
}

Session::Session(tcp::socket socket, tcp::endpoint peer, SharedServices services, AppHandle app)
    : strand_(socket.get_executor()),
      ws_(std::move(socket)),
      peer_(std::move(peer)),
      id_(next_session_id.fetch_add(1)),
      services_(std::move(services)),
      app_(std::move(app)),
      jobs_(std::make_shared<JobQueue>(kConnectionJobsInFlight)),
      inbox_(strand_, 0),
      outbox_(strand_),
      screen_(outbox_, services_->screen->frames()),
      terminal_(outbox_),
      webrtc_(outbox_, *services_->screen) {}

Session::~Session() = default;

void Session::start(tcp::socket socket, tcp::endpoint peer, SharedServices services,
                    AppHandle app) {
  auto session = std::make_shared<Session>(std::move(socket), std::move(peer), std::move(services),
                                           std::move(app));
  session->begin();
}

void Session::begin() {
  outbox_.set_waker(writer_waker());
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.read_message_max(kUnadmittedMessageBytes);
  // From the accept on, so that a crowd of handshakes is bounded too.
  // The registry's turn-away may come on any thread; it is handed to the strand.
  unadmitted_place_ = services_->unadmitted->arrive(peer_ip_text(peer_.address()),
                                                    [strand = strand_, weak = weak_from_this()] {
                                                      asio::post(strand, [weak] {
                                                        if (auto held = weak.lock())
                                                          held->turn_away();
                                                      });
                                                    });
  asio::co_spawn(
      strand_,
      [](std::shared_ptr<Session> self) -> asio::awaitable<void> {
        boost::system::error_code ec;
        co_await self->ws_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
          log_err("WebSocket handshake failed: {}", ec.message());
          boost::system::error_code ignored;
          beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
          beast::get_lowest_layer(self->ws_).close();
          co_return;
        }
        log_out("New connection from: {}", peer_endpoint_text(self->peer_));
        asio::co_spawn(self->strand_, self->read_loop(), asio::detached);
        if (self->unadmitted_place_) self->start_admission_timer();
        co_await self->serve();
      }(shared_from_this()),
      asio::detached);
}

// Closes a connection that the admission limits gave up on: the reader and serve() see the flag,
// and whatever it waits on (its handshake, a read, a send) is cancelled.
void Session::turn_away() {
  if (closed_ || !unadmitted_place_) return;  // gone, or it has shown the token meanwhile
  turned_away_ = true;
  unadmitted_place_.reset();
  if (admission_timer_) admission_timer_->cancel();
  boost::system::error_code ec;
  beast::get_lowest_layer(ws_).socket().cancel(ec);
  inbox_.cancel();
}

// A valid token: the limits of a connection that has not shown one no longer apply, so an
// approval may take its whole wait.
void Session::lift_admission_limits() {
  unadmitted_place_.reset();
  if (admission_timer_) admission_timer_->cancel();
}

// Gives the connection kAdmissionTimeLimit to show the token; the timer holds it only weakly.
void Session::start_admission_timer() {
  admission_timer_ = std::make_unique<asio::steady_timer>(strand_, kAdmissionTimeLimit);
  admission_timer_->async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (auto held = weak.lock(); held && !ec) held->turn_away();
  });
}

asio::awaitable<Session::Incoming> Session::read_one() {
  Incoming in;
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) {
    in.kind = ws_.got_text() ? Incoming::Kind::kText : Incoming::Kind::kBinary;
    if (in.kind == Incoming::Kind::kText) in.text = beast::buffers_to_string(buffer.data());
  } else if (ec == websocket::error::closed) {
    in.kind = Incoming::Kind::kClose;
  } else if (ec == asio::error::eof || ec == beast::error::timeout) {
    in.kind = Incoming::Kind::kEnd;
  } else {
    in.kind = Incoming::Kind::kError;
    in.text = ec.message();
  }
  co_return in;
}

// Reads one message at a time into the inbox; the next only once serve() has taken it.
asio::awaitable<void> Session::read_loop() {
  auto self = shared_from_this();
  for (;;) {
    Incoming in;
    if (!turned_away_) in = co_await read_one();
    if (closed_) co_return;
    if (turned_away_) in = Incoming{};  // ends like a socket that went away
    const bool last = in.is_last();
    auto [ec] = co_await inbox_.async_send(boost::system::error_code{}, std::move(in), kNoThrow);
    if (ec || last || closed_) co_return;
  }
}

asio::awaitable<void> Session::serve() {
  while (!closed_ && !turned_away_) {
    // A phone that does not read what it is sent stops being read.
    co_await outbox_.wait_for_room();
    Incoming in;
    if (!read_ahead_.empty()) {
      in = std::move(read_ahead_.front());
      read_ahead_.pop_front();
    } else {
      auto [ec, got] = co_await inbox_.async_receive(kNoThrow);
      if (ec) continue;  // turned away, or closed by the writer
      in = std::move(got);
    }
    if (in.kind == Incoming::Kind::kText) {
      outbox_.hold_sources();
      co_await handle_text(std::move(in.text));
      outbox_.release_sources();
      write_next();  // what the sources hold meanwhile
    } else if (in.is_last()) {
      if (in.kind == Incoming::Kind::kError) log_err("Error reading message: {}", in.text);
      break;
    }
    // Binary messages are ignored.
  }
  close_connection();
}

asio::awaitable<void> Session::handle_text(std::string text) {
  log_out("Received text message: {}", outside(received_text_for_log(text, services_->auth_token)));
  auto parsed = parse_ws_message(text);
  if (!parsed) co_return;
  if (!authenticated_ && !std::holds_alternative<msg::Auth>(parsed.value())) co_return;
  if (auto step = dispatch(*this, parsed.value())) co_await std::move(*step);
}

void Session::close_connection() {
  if (closed_) return;
  log_out("Connection closed: {}", peer_endpoint_text(peer_));
  // Only the connection that named the device last clears it: another phone may be connected.
  services_->admissions->leave(id_);
  emit_event(app_, "device_disconnected", "null");
  for (Feature* feature : features_) feature->end();
  closed_ = true;
  lift_admission_limits();
  outbox_.close();
  inbox_.cancel();  // a reader waiting to hand over a message; closing completes receivers only
  inbox_.close();
  boost::system::error_code ec;
  beast::get_lowest_layer(ws_).socket().cancel(ec);
}

}  // namespace quillon
