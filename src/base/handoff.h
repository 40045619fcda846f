// Orderings that ThreadSanitizer cannot see for itself, marked by hand.
//
// GLib and GStreamer are not built with the sanitizer, and their locks are futexes inside GLib:
// what a thread did before handing an object to them is ordered before what their threads do
// with it in a callback, but the sanitizer does not know. `handed_over(p)` on one thread and a
// later `taken_back(p)` on another mark such an ordering; `CallbackScope` marks both ends of a
// callback, so that what it did is ordered before whoever frees its data. Any thread. In builds
// without the sanitizer both are empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace quillon {

inline void handed_over([[maybe_unused]] const void* p) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(p));
#endif
}

inline void taken_back([[maybe_unused]] const void* p) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(p));
#endif
}

class CallbackScope {
 public:
  explicit CallbackScope(const void* p) : p_(p) { taken_back(p_); }
  ~CallbackScope() { handed_over(p_); }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  const void* p_;
};

}  // namespace quillon
