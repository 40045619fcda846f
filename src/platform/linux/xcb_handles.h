// Owners of xcb's C handles for the X11 backends: replies (freed with free) and connections.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace quillon::platform {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnDeleter>;

}  // namespace quillon::platform
