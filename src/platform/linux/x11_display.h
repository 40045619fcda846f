// The primary display's rectangle read over an existing X connection. Internal to
// src/platform/linux: the capture and input backends ask it on their own connections.
#pragma once

#include <xcb/xcb.h>

#include "base/result.h"
#include "platform/display.h"

namespace quillon::platform {

// RandR's primary output (its CRTC's rectangle), else the whole screen.
DisplayRect query_primary_display_rect(xcb_connection_t* conn, xcb_screen_t* screen);

}  // namespace quillon::platform
