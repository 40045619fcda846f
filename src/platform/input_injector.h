// Synthetic mouse and keyboard input on the primary display.
//
// Keys are named by X keysym; characters are found through the current keyboard map. One
// injector per thread; each owns its connection to the display.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"

namespace quillon::platform {

enum class MouseButton { kLeft, kRight, kMiddle };

class InputInjector {
 public:
  virtual ~InputInjector() = default;
  // Absolute position in pixels of the primary display.
  virtual Status move_to(std::int32_t x, std::int32_t y) = 0;
  virtual Status button(MouseButton button, bool press) = 0;
  // One wheel click per line: positive is up / right.
  virtual Status wheel(std::int32_t vertical_lines, std::int32_t horizontal_lines) = 0;
  virtual Status key(std::uint32_t keysym, bool press) = 0;
  // Presses the keys in order and releases them in reverse order.
  virtual Status press_combination(const std::vector<std::uint32_t>& keysyms) = 0;
};

Result<std::unique_ptr<InputInjector>> open_input_injector();

}  // namespace quillon::platform
