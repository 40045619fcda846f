// handle_connection: the task that serves one phone from the accepted TCP stream until its
// socket closes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "connection/services.h"
#include "platform/desktop_events.h"

namespace quillon {

boost::asio::awaitable<void> handle_connection(boost::asio::ip::tcp::socket socket,
                                               boost::asio::ip::tcp::endpoint peer,
                                               SharedServices services, AppHandle app);

}  // namespace quillon
