// dispatch_message: acts on every message of an authenticated connection except `auth`, on the
// connection's strand, one message at a time in arrival order. Queries start reply tasks and
// actions start blocking jobs; neither is waited for.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "connection/connection_state.h"
#include "protocol/messages.h"

namespace quillon {

boost::asio::awaitable<void> dispatch_message(std::shared_ptr<Connection> c, WsMessage message);

// Called by the close path: ends what the connection started that must not outlive it.
void release_connection_sessions(Connection& c);

}  // namespace quillon
