#include "base/job_queue.h"

#include <utility>

namespace quillon {

JobQueue::JobQueue(size_t max_in_flight, BlockingPool& pool)
    : pool_(pool), max_in_flight_(max_in_flight < 1 ? 1 : max_in_flight) {}

void JobQueue::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (in_flight_ >= max_in_flight_) {
      waiting_.push_back(std::move(job));
      return;
    }
    ++in_flight_;
  }
  pool_.submit([self = shared_from_this(), job = std::move(job)]() mutable {
    self->run_from(std::move(job));
  });
}

// Runs `job`, then the waiting jobs one after the other, until none waits; the thread's slot is
// given back only then, so the order of starts is the order of submission.
void JobQueue::run_from(std::function<void()> job) {
  for (;;) {
    run_job(job);
    std::lock_guard lock(mu_);
    if (waiting_.empty()) {
      --in_flight_;
      return;
    }
    job = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

size_t JobQueue::in_flight() const {
  std::lock_guard lock(mu_);
  return in_flight_;
}

size_t JobQueue::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

}  // namespace quillon
