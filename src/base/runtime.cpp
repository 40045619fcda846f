/*
 * Owns the process-wide io_context and starts detached workers that run it, kept from idling out
 * by a work guard.
 */
#include "base/runtime.h"

#include <exception>
#include <thread>

#include "base/log.h"

namespace quillon {

Runtime& Runtime::global() {
  static Runtime* rt = new Runtime();  // never destroyed: workers run until the process ends
  return *rt;
}

void Runtime::start(size_t threads) {
  if (started_) return;
  started_ = true;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  guard_.emplace(io_.get_executor());
  for (size_t i = 0; i < threads; ++i) {
    std::thread([this] {
      for (;;) {
        // A handler's exception ends run(); it is logged, and the worker enters run() again rather
        // than exiting.
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          log_err("Task failed: {}", outside(e.what()));
        }
      }
    }).detach();
  }
}

}  // namespace quillon
