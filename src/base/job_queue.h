// JobQueue: one owner's share of the blocking pool (a phone connection's system-control jobs).
//
// At most `max_in_flight` of its jobs hold pool threads at a time; further jobs wait in the order
// they were submitted and start as earlier ones end, each on the thread that ran the one before
// it. So jobs that never end (a command such as "sleep 1000") hold at most that many threads of
// one owner, and the pool keeps room for every other owner. Jobs already running are not touched.
//
// Thread-safe. Make it with std::make_shared: every job running or waiting holds the queue, so its
// owner may drop it (a closed connection) while its jobs still run; those submitted still run, in
// order. Never fails: an exception that escapes a job is logged and ends that job only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/blocking_pool.h"

namespace quillon {

class JobQueue : public std::enable_shared_from_this<JobQueue> {
 public:
  explicit JobQueue(size_t max_in_flight, BlockingPool& pool = BlockingPool::global());
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Starts `job` on the pool now, or queues it behind the others when the queue is full; never
  // blocks the caller. run_blocking(fn, queue) is the awaitable form.
  void submit(std::function<void()> job);

  size_t in_flight() const;  // jobs holding a pool thread
  size_t waiting() const;    // jobs queued behind them

 private:
  void run_from(std::function<void()> job);

  BlockingPool& pool_;
  const size_t max_in_flight_;
  mutable std::mutex mu_;
  std::deque<std::function<void()>> waiting_;
  size_t in_flight_ = 0;
};

}  // namespace quillon
