// WsSender: a connection's shared sink — the WebSocket's sending half behind a first-in
// first-out asynchronous lock, held for the sending of one message.
//
// Shared (shared_ptr) by the connection task and every reply task it starts; all of them run
// on the connection's strand, and every member is used only there. A failed send is reported
// to the caller, who may ignore it; the socket is closed when the last holder lets go.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/messages.h"

namespace quillon {

using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

class WsSender {
 public:
  explicit WsSender(std::shared_ptr<WebSocket> ws) : ws_(std::move(ws)) {}

  // Sends one text message; false when the send failed.
  boost::asio::awaitable<bool> send_text(std::string text);
  // Sends one binary message; false when the send failed.
  boost::asio::awaitable<bool> send_binary(const std::vector<std::uint8_t>& bytes);

 private:
  boost::asio::awaitable<void> lock();
  void unlock();

  std::shared_ptr<WebSocket> ws_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

using SharedWsSender = std::shared_ptr<WsSender>;

// Writes `message` as JSON and sends it as one text message; a failed send is ignored.
// Pass a named WsMessage (moved), never a temporary: GCC 12 destroys temporaries of a co_await
// expression twice when they are handed to a coroutine by value.
boost::asio::awaitable<void> send_ws_message(SharedWsSender sender, WsMessage message);

}  // namespace quillon
