// The primary display: its desktop rectangle in pixels.
//
// On X11 this is RandR's primary output (its CRTC's rectangle), else the whole screen.
// Thread-safe: every call opens and closes its own connection to the X server.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace quillon::platform {

struct DisplayRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// Fails with a text that says why (no display, the X server refused the connection, ...).
Result<DisplayRect> primary_display_rect();

}  // namespace quillon::platform
