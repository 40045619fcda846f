#include "base/runtime.h"

#include <boost/asio/executor_work_guard.hpp>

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
  auto* guard = new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(
      io_.get_executor());
  (void)guard;  // kept for the life of the process so run() never returns for lack of work
  for (size_t i = 0; i < threads; ++i) {
    std::thread([this] {
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          log_err("Task failed: {}", e.what());
        }
      }
    }).detach();
  }
}

}  // namespace quillon
