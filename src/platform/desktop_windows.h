// The managed top-level windows of the X display, read and changed through the window
// manager's EWMH protocol.
//
// open_desktop_windows() makes a connection of its own; the object may be used by one thread
// at a time and is dropped after the job that opened it. Reads of a window that has gone away
// give empty values; a request to the window manager fails only when the display is lost.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quillon::platform {

using WindowId = std::uint32_t;

struct FrameRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // _NET_ACTIVE_WINDOW; none when no window is active.
  virtual std::optional<WindowId> active_window() = 0;
  // _NET_CLIENT_LIST: the managed windows in the order they were first mapped.
  virtual std::vector<WindowId> client_windows() = 0;
  // _NET_WM_NAME, else WM_NAME, as UTF-8 cut to at most 255 characters.
  virtual std::string title(WindowId window) = 0;
  // The process of the client that owns the window, from the server's record of its local
  // connection (X-Resource), else _NET_WM_PID when the client set it.
  virtual std::optional<std::int32_t> process_id(WindowId window) = 0;
  // The outer rectangle with the window manager's frame, in root coordinates.
  virtual FrameRect frame_rect(WindowId window) = 0;

  // Un-minimises the window and asks the window manager to activate it.
  virtual Status activate(WindowId window) = 0;
  // _NET_WM_STATE maximised vertically and horizontally.
  virtual Status maximize(WindowId window) = 0;
  // Takes the window out of the maximised state, moves the frame's top left corner to (x, y)
  // and gives the client the size, as it comes.
  virtual Status move_resize(WindowId window, std::int32_t x, std::int32_t y, std::int32_t width,
                             std::int32_t height) = 0;
};

Result<std::unique_ptr<DesktopWindows>> open_desktop_windows();

}  // namespace quillon::platform
