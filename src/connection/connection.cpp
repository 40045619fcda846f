#include "connection/connection.h"

namespace quillon {

boost::asio::awaitable<void> handle_connection(boost::asio::ip::tcp::socket socket,
                                               boost::asio::ip::tcp::endpoint, SharedAppState,
                                               AppHandle) {
  // The WebSocket session is not wired up yet: close at once.
  boost::system::error_code ec;
  socket.close(ec);
  co_return;
}

}  // namespace quillon
