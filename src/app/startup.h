// Start-up: what the program makes once and keeps for its whole run.
#pragma once

#include <memory>
#include <utility>

#include "app/tunnel.h"
#include "connection/server.h"
#include "connection/services.h"
#include "control/input_controller.h"

namespace quillon {

inline constexpr const char* kAppIdentifier = "com.quillon.app";
inline constexpr const char* kProductName = "Quillon";
inline constexpr const char* kAppVersion = "1.5.7";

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

}  // namespace quillon
