// Owners of xcb handles shared by the X11 backends: replies and events (freed with free) and
// connections, and the one way the backends connect to the display. Internal to
// src/platform/linux.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "base/result.h"
#include "base/unique_handle.h"

namespace quillon::platform {

template <class T>
using XcbReply = MallocPtr<T>;

using XcbConnection = UniqueHandle<xcb_connection_t, xcb_disconnect>;

// A connection to $DISPLAY with its default screen and that screen's number.
struct XcbDisplay {
  XcbConnection conn;
  xcb_screen_t* screen = nullptr;
  int screen_number = 0;
};

inline Result<XcbDisplay> connect_x_display() {
  int screen_no = 0;
  XcbConnection conn(xcb_connect(nullptr, &screen_no));
  if (int e = xcb_connection_has_error(conn.get()); e != 0) {
    const char* d = std::getenv("DISPLAY");
    return err("cannot connect to the X display " + std::string(d ? d : "(DISPLAY not set)") +
               " (xcb error " + std::to_string(e) + ")");
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return err("the X display has no screen");
  return XcbDisplay{std::move(conn), it.data, screen_no};
}

}  // namespace quillon::platform
