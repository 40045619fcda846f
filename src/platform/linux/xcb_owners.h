// Owners of xcb handles shared by the X11 backends: replies (freed with free) and connections.
// Internal to src/platform/linux.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/result.h"

namespace quillon::platform {

struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// A connection to $DISPLAY with its default screen.
struct XcbDisplay {
  XcbConnection conn;
  xcb_screen_t* screen = nullptr;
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
  xcb_screen_t* screen = it.data;
  return XcbDisplay{std::move(conn), screen};
}

}  // namespace quillon::platform
