// UniqueHandle<T, Release>: the one owner of a C library's handle, given back with the library's
// own function `Release` when the owner goes (never for a null handle). A std::unique_ptr whose
// deleter is the function itself, so it holds no function pointer: movable, not copyable, one
// owner on one thread at a time. MallocPtr<T> is the same for memory that a library hands out to
// be released with free() (xcb's replies and events, for one).
//
//   UniqueHandle<DIR, ::closedir> dir(::opendir(path));
//   MallocPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(conn, cookie, nullptr));
#pragma once

#include <cstdlib>
#include <memory>

namespace quillon {

// The deleter: calls `Release` on the handle; stateless, so the owner is one pointer wide.
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* handle) const {
    Release(handle);
  }
};

template <class T, auto Release>
using UniqueHandle = std::unique_ptr<T, ReleaseWith<Release>>;

// std::free through a function of our own: the standard library's functions are not to be named
// as template arguments.
inline void free_memory(void* p) {
  std::free(p);
}

template <class T>
using MallocPtr = UniqueHandle<T, free_memory>;

}  // namespace quillon
