// Start-up: the one AppState with its channels, default commands and token.
#pragma once

#include <utility>

#include "connection/app_state.h"
#include "control/input_controller.h"

namespace quillon {

inline constexpr const char* kAppIdentifier = "com.quillon.app";
inline constexpr const char* kProductName = "Quillon";
inline constexpr const char* kAppVersion = "1.5.7";

// Builds AppState (the token, the two default commands, FrameBroadcast, the input queue) and
// returns it with the receiving end of the input queue, for the input controller thread.
std::pair<SharedAppState, InputReceiver> make_app_state();

}  // namespace quillon
