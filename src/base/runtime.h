// The asynchronous runtime: one io_context run by one worker thread per core.
//
// Tasks are C++20 coroutines spawned with co_spawn(..., detached). start() is called once, from
// the main thread, before any task is spawned; the workers run for the rest of the process.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <optional>

namespace quillon {

class Runtime {
 public:
  static Runtime& global();

  // Starts `threads` workers (0: one per core). Calling it again does nothing.
  void start(size_t threads = 0);

  boost::asio::io_context& io() { return io_; }
  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

 private:
  Runtime() = default;
  boost::asio::io_context io_;
  // Keeps run() from returning for lack of work, for the life of the process.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  bool started_ = false;
};

}  // namespace quillon
