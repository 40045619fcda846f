// BlockingPool: threads for work that blocks (child processes, file system, capture loops).
//
// A job is handed to an idle thread, or to a new one when none is idle, up to a high cap, so a job
// that never ends holds only its own thread and never starves the others. Idle threads end after a
// while. Thread-safe; the pool lives for the whole process and is never torn down.
//
// run_blocking() is the awaitable form: the calling coroutine resumes on its own executor with the
// job's result as a Result, whose error is kJobEndedAbnormally when the job threw. It takes the
// pool itself or anything else that runs jobs on it (a JobQueue).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/log.h"
#include "base/result.h"

namespace quillon {

class BlockingPool {
 public:
  explicit BlockingPool(size_t max_threads = 512);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread; never blocks the caller. An exception that escapes the job is
  // logged and ends that job only.
  void submit(std::function<void()> job);

  size_t thread_count() const;

  static BlockingPool& global();

 private:
  void worker_main();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  size_t max_threads_;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

// Runs `job` on the calling thread; an exception that escapes it is logged and ends it there.
void run_job(const std::function<void()>& job);

// The error of a job that threw; its exception was logged.
inline constexpr const char* kJobEndedAbnormally = "the job ended abnormally";

namespace detail {
// What run_blocking gives for a job that returns R: R's own Result, a Status for nothing, or R in
// a Result.
template <class R>
struct JobOutcome {
  using type = Result<R>;
};
template <class T>
struct JobOutcome<Result<T>> {
  using type = Result<T>;
};
template <>
struct JobOutcome<void> {
  using type = Status;
};
}  // namespace detail

template <class F>
using JobOutcome = typename detail::JobOutcome<std::invoke_result_t<F>>::type;

// Awaits `fn()` run through `pool` (whose submit takes a std::function<void()>). Pass a named job:
// GCC 12 destroys a lambda that is a temporary of a co_await expression twice.
template <class F, class Pool = BlockingPool>
boost::asio::awaitable<JobOutcome<F>> run_blocking(F fn, Pool& pool = BlockingPool::global()) {
  using Out = JobOutcome<F>;
  auto ex = co_await boost::asio::this_coro::executor;
  // The initiation is a named object: GCC 12 destroys a temporary of a co_await expression
  // twice, which would release the executor's shared state once too often.
  auto initiate = [&pool, ex](auto handler, F f) mutable {
    // The pool takes copyable jobs; the handler is move-only, so the job owns it through a
    // shared pointer and runs exactly once.
    using Handler = decltype(handler);
    struct Job {
      Handler handler;
      F f;
    };
    auto job = std::make_shared<Job>(Job{std::move(handler), std::move(f)});
    pool.submit([job, ex]() mutable {
      Out out = err(kJobEndedAbnormally);
      try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
          job->f();
          out = Status{};
        } else {
          out = job->f();
        }
      } catch (const std::exception& e) {
        log_err("Blocking job failed: {}", outside(e.what()));
      } catch (...) {
        log_err("Blocking job failed");
      }
      boost::asio::post(
          ex, [job, out = std::move(out)]() mutable { std::move(job->handler)(std::move(out)); });
    });
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Out)>(
      initiate, boost::asio::use_awaitable, std::move(fn));
}

}  // namespace quillon
