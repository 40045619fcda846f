#include "base/blocking_pool.h"

#include <chrono>
#include <exception>
#include <thread>

namespace quillon {

BlockingPool::BlockingPool(size_t max_threads) : max_threads_(max_threads) {}

BlockingPool& BlockingPool::global() {
  static BlockingPool* pool = new BlockingPool();  // never destroyed: jobs may outlive main()
  return *pool;
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mu_);
  return threads_;
}

void BlockingPool::submit(std::function<void()> job) {
  std::unique_lock lock(mu_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
    lock.unlock();
    cv_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  try {
    std::thread([this] { worker_main(); }).detach();
  } catch (const std::system_error& e) {
    std::lock_guard relock(mu_);
    --threads_;
    log_err("Failed to start a blocking thread: {}", e.what());
  }
}

void run_job(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    log_err("Blocking job failed: {}", outside(e.what()));
  } catch (...) {
    log_err("Blocking job failed");
  }
}

void BlockingPool::worker_main() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    bool got = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !jobs_.empty(); });
    --idle_;
    if (!got) {
      --threads_;
      return;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    run_job(job);
    lock.lock();
  }
}

}  // namespace quillon
