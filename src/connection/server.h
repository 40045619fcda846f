// The phone server: a TCP listener on 0.0.0.0:9876 that serves each accepted connection as a
// task of its own.
//
// bind_server may run on any thread. serve_connections runs as a task on the runtime, waits only
// on the accept and ends only when an accept fails; the connection tasks it started go on after
// it. Failures are the system's description of the error.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

#include "base/result.h"
#include "connection/services.h"
#include "platform/desktop_events.h"

namespace quillon {

inline constexpr std::uint16_t SERVER_PORT = 9876;

// A listener bound to 0.0.0.0:9876 with a backlog of 128 pending connections.
Result<boost::asio::ip::tcp::acceptor> bind_server(const boost::asio::any_io_executor& ex);

// Prints "WebSocket server listening on" with `ip` and the port, then accepts connections for
// ever, starting a Session for each; returns the accept failure that ends it.
boost::asio::awaitable<Status> serve_connections(boost::asio::ip::tcp::acceptor acceptor,
                                                 std::string ip, SharedServices services,
                                                 AppHandle app);

}  // namespace quillon
