#include "connection/ws_sender.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/protocol.h"

namespace quillon {
namespace asio = boost::asio;

asio::awaitable<void> WsSender::lock() {
  if (!locked_) {
    locked_ = true;
    co_return;
  }
  // Queue behind the current holder; unlock() hands the lock over in arrival order.
  auto ex = co_await asio::this_coro::executor;
  // A named initiation: GCC 12 destroys a temporary of a co_await expression twice.
  auto enqueue = [this, ex](auto handler) {
    auto h = std::make_shared<decltype(handler)>(std::move(handler));
    waiters_.push_back([h, ex] { asio::post(ex, [h] { std::move (*h)(); }); });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(enqueue,
                                                                      asio::use_awaitable);
}

void WsSender::unlock() {
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  next();  // the lock passes straight to the next waiter
}

asio::awaitable<bool> WsSender::send_text(std::string text) {
  co_await lock();
  boost::system::error_code ec;
  ws_->text(true);
  co_await ws_->async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  unlock();
  co_return !ec;
}

asio::awaitable<bool> WsSender::send_binary(const std::vector<std::uint8_t>& bytes) {
  co_await lock();
  boost::system::error_code ec;
  ws_->binary(true);
  co_await ws_->async_write(asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  unlock();
  co_return !ec;
}

asio::awaitable<void> send_ws_message(SharedWsSender sender, WsMessage message) {
  std::string text = to_json_text(message);
  (void)co_await sender->send_text(std::move(text));
}

}  // namespace quillon
