// The phone server: reads the display size, starts the WebSocket stream thread, finds the local
// address, listens on 0.0.0.0:9876 and serves each accepted connection as a task of its own.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "base/locked.h"
#include "base/result.h"
#include "connection/services.h"
#include "platform/desktop_events.h"

namespace quillon {

inline constexpr std::uint16_t SERVER_PORT = 9876;

// What the desktop page shows of the server once it listens.
struct ConnectionInfo {
  std::string ip;
  std::uint16_t port = 0;
  std::string qr_code;
  std::string auth_token;
};

// Absent until the server has bound its port; then it never changes.
using ConnectionInfoCell = Locked<std::optional<ConnectionInfo>>;

// The body of the WebSocket H.264 stream thread; started once the display size is known.
using StreamThreadMain = std::function<void(std::shared_ptr<std::atomic<bool>> enabled,
                                            SharedCaptureRegion region, FrameBroadcast frames)>;

// Runs until an error ends it; the error text is returned.
boost::asio::awaitable<Status> start_websocket_server(SharedServices services,
                                                      std::shared_ptr<ConnectionInfoCell> info,
                                                      AppHandle app, StreamThreadMain stream_main);

// The setup hook's work: starts the server task on the runtime and returns at once. A failure
// of the server task prints "Server error: " and its text.
void spawn_server(SharedServices services, std::shared_ptr<ConnectionInfoCell> info, AppHandle app,
                  StreamThreadMain stream_main);

}  // namespace quillon
