// StrandSignal: wakes one coroutine that waits on a strand, without losing a wake that comes
// before the wait. Used only on the strand it was made with; notify_from_any_thread() may be
// called from anywhere and hops onto the strand first.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>

namespace quillon {

class StrandSignal : public std::enable_shared_from_this<StrandSignal> {
 public:
  explicit StrandSignal(boost::asio::any_io_executor strand)
      : strand_(strand), timer_(strand, boost::asio::steady_timer::time_point::max()) {}

  // Resumes after notify() (at once when a notify came since the last wait).
  boost::asio::awaitable<void> wait() {
    if (!pending_) {
      boost::system::error_code ec;
      timer_.expires_at(boost::asio::steady_timer::time_point::max());
      co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    pending_ = false;
  }

  // Like wait(), but gives up after `timeout`.
  boost::asio::awaitable<void> wait_for(std::chrono::steady_clock::duration timeout) {
    if (!pending_) {
      boost::system::error_code ec;
      timer_.expires_after(timeout);
      co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    pending_ = false;
  }

  void notify() {
    pending_ = true;
    timer_.cancel();
  }

  void notify_from_any_thread() {
    boost::asio::post(strand_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->notify();
    });
  }

 private:
  boost::asio::any_io_executor strand_;
  boost::asio::steady_timer timer_;
  bool pending_ = false;
};

}  // namespace quillon
