// Names of mouse buttons, keys and modifiers in the phone's input events, and what they stand
// for. Names are matched after full Unicode lower-casing. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/input_injector.h"

namespace quillon {

// "middle" and "right" (any case); every other text is the left button.
platform::MouseButton parse_mouse_button(std::string_view name);

// The keysym of a named key ("up", "enter", "f5", "cmd", ...), none for any other name.
std::optional<std::uint32_t> parse_key(std::string_view name);

// The keysym of a modifier of a key combination ("alt", "ctrl", "shift", "cmd", ...).
std::optional<std::uint32_t> parse_modifier(std::string_view name);

}  // namespace quillon
