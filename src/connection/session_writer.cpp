// The session's writer: one WebSocket message at a time, each the next item of the outbox.
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

#include <variant>

#include "connection/session.h"
#include "protocol/protocol.h"

namespace quillon {
namespace asio = boost::asio;

void Session::send(const WsMessage& message) {
  if (closed_) return;
  outbox_.push(to_json_text(message));
  write_next();
}

std::function<void()> Session::writer_waker() {
  return [weak = weak_from_this()] {
    if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->write_next(); });
  };
}

void Session::write_next() {
  if (closed_) return;
  if (const OutboxItem* item = outbox_.begin_write())
    std::visit([this](const auto& next) { write(next); }, *item);
}

void Session::write(const std::string& text) {
  ws_.text(true);
  ws_.async_write(asio::buffer(text),
                  [self = shared_from_this()](boost::system::error_code, std::size_t) {
                    // A message that cannot be sent is dropped.
                    self->outbox_.end_write();
                    self->write_next();
                  });
}

void Session::write(const Frame& frame) {
  ws_.binary(true);
  ws_.async_write(asio::buffer(*frame),
                  [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                    self->outbox_.end_write();
                    if (ec) {
                      self->close_connection();  // the phone can no longer be sent frames
                      return;
                    }
                    self->write_next();
                  });
}

}  // namespace quillon
