// Synthetic mouse and keyboard input on the primary display.
//
// Keys are named by X keysym (platform/keysyms.h); characters are found through the current
// keyboard map. One injector per thread; each owns its connection to the display. The injector
// records the keys it pressed and has not released, and releases them when it is destroyed
// (mouse buttons are not recorded). Every operation fails with a text that says why.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillon::platform {

enum class MouseButton { kLeft, kRight, kMiddle };

// The most wheel clicks that one turn of the wheel sends. A click is an event of its own here,
// so the largest delta a phone can send would otherwise hold the input thread and flood the
// X server for hours; a thousand clicks already scroll further than any gesture asks for.
inline constexpr std::int32_t kMaxWheelClicks = 1000;

class InputInjector {
 public:
  virtual ~InputInjector() = default;
  // Absolute position in pixels of the primary display.
  virtual Status move_to(std::int32_t x, std::int32_t y) = 0;
  virtual Status button(MouseButton button, bool press) = 0;
  // One wheel click per line: positive is up / right. Each direction sends at most
  // kMaxWheelClicks clicks.
  virtual Status wheel(std::int32_t vertical_lines, std::int32_t horizontal_lines) = 0;
  // Presses or releases the key of `keysym` alone (no Shift added). A keysym that the keyboard
  // map lacks is bound to a spare key for the injector's lifetime.
  virtual Status key(std::uint32_t keysym, bool press) = 0;
  // Presses the keys in order and releases them in reverse order.
  virtual Status press_combination(const std::vector<std::uint32_t>& keysyms) = 0;

  // Whether the current keyboard map has a key that gives `keysym` (with or without Shift).
  virtual bool has_key(std::uint32_t keysym) = 0;
  // Types ASCII text in order, each character with Shift where the keyboard map needs it;
  // newline and tab click Return and Tab. A text holding a NUL, a character outside ASCII or
  // a control character without a key is refused before anything is typed.
  virtual Status type_text(std::string_view text) = 0;
};

Result<std::unique_ptr<InputInjector>> open_input_injector();

}  // namespace quillon::platform
