// Start-up: the one AppState with its channels, default commands and token, and the server task
// that reads the display, starts the WebSocket H.264 stream thread and brings the phone server up.
#pragma once

#include <utility>

#include "connection/app_state.h"
#include "control/input_controller.h"
#include "platform/desktop_events.h"

namespace quillon {

inline constexpr const char* kAppIdentifier = "com.quillon.app";
inline constexpr const char* kProductName = "Quillon";
inline constexpr const char* kAppVersion = "1.5.7";

// Builds AppState (the token, the two default commands, FrameBroadcast, the input queue) and
// returns it with the receiving end of the input queue, for the input controller thread.
std::pair<SharedAppState, InputReceiver> make_app_state();

// Whether the server task starts the WebSocket H.264 stream thread. A caller that publishes
// frames on FrameBroadcast itself starts none.
enum class StreamThread { kStart, kNone };

// The setup hook's work: starts the server task on the runtime and returns at once. The task
// stores the primary display's size ("Screen capture initialized: WxH"), starts the stream thread
// (which then runs for the life of the process, whatever happens next), finds the local address,
// binds the server, stores ConnectionInfo with the QR code of the local connection string and
// serves connections. A step that fails ends it with "Server error: " and the step's text on
// standard error; the rest of the program goes on.
void spawn_server(SharedAppState state, AppHandle app, StreamThread stream = StreamThread::kStart);

}  // namespace quillon
