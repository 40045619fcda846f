// Start-up: what the program makes once and keeps for its whole run, and the server task that
// reads the display, starts the WebSocket H.264 stream thread and brings the phone server up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/tunnel.h"
#include "base/locked.h"
#include "connection/services.h"
#include "control/input_controller.h"
#include "platform/desktop_events.h"
#include "protocol/records.h"

namespace quillon {

inline constexpr const char* kAppIdentifier = "com.quillon.app";
inline constexpr const char* kProductName = "Quillon";
inline constexpr const char* kAppVersion = "1.5.7";

// What the desktop page shows of the server once it listens (protocol/records.h).

// Absent until the server has bound its port; then it never changes.
using ConnectionInfoCell = Locked<std::optional<ConnectionInfo>>;

// Program: the owner of the program's state. The desktop commands use all of it; the server and
// every connection get `services`. Made on the main thread before anything runs; every object
// it points to is thread-safe and lives for the process.
struct Program {
  SharedServices services;
  std::shared_ptr<Tunnel> tunnel;
  std::shared_ptr<ConnectionInfoCell> connection_info;
};

// Builds the program's state (the token, the two default commands, the screen's shared state,
// the input queue) and returns it with the receiving end of the input queue, for the input
// controller thread.
std::pair<Program, InputReceiver> make_program();

// Whether the server task starts the WebSocket H.264 stream thread. A caller that publishes
// frames on the screen's FrameBroadcast itself starts none.
enum class StreamThread { kStart, kNone };

// The setup hook's work: starts the server task on the runtime and returns at once. The task
// stores the primary display's size ("Screen capture initialized: WxH"), starts the stream thread
// (which then runs for the life of the process, whatever happens next), finds the local address,
// binds the server, stores ConnectionInfo with the QR code of the local connection string and
// serves connections. A step that fails ends it with "Server error: " and the step's text on
// standard error; the rest of the program goes on.
void spawn_server(const Program& program, AppHandle app,
                  StreamThread stream = StreamThread::kStart);

}  // namespace quillon
