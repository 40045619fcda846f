#include "base/job_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

#include "support/eventually.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using test::eventually;

TEST(JobQueue, AFullQueueHoldsItsOwnJobsBackAndLeavesThePoolToOthers) {
  // Pools live for the whole process; held by a static, so that the leak checker still sees it
  // once its idle workers have left.
  static auto& pool = *new BlockingPool(8);
  auto busy = std::make_shared<JobQueue>(2, pool);
  std::promise<void> release;
  auto stuck = release.get_future().share();
  std::atomic<int> started = 0;
  for (int i = 0; i < 20; ++i)
    busy->submit([&, stuck] {
      ++started;
      stuck.wait();
    });
  ASSERT_TRUE(eventually([&] { return started == 2; }));
  EXPECT_EQ(busy->in_flight(), 2u);
  EXPECT_EQ(busy->waiting(), 18u);

  // Another owner of the same pool is served at once, while the busy one's jobs keep waiting.
  auto other = std::make_shared<JobQueue>(2, pool);
  std::promise<int> done;
  other->submit([&] { done.set_value(7); });
  auto answer = done.get_future();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), 7);
  EXPECT_EQ(started, 2);

  release.set_value();
  ASSERT_TRUE(eventually([&] { return busy->in_flight() == 0; }));
  EXPECT_EQ(started, 20);
  EXPECT_EQ(busy->waiting(), 0u);
}

TEST(JobQueue, StartsJobsInTheirOrderAndGoesOnPastOneThatThrows) {
  auto queue = std::make_shared<JobQueue>(1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::vector<int> order;  // written by one job at a time: the queue runs one at a time
  queue->submit([gate] { gate.wait(); });
  for (int i = 0; i < 5; ++i)
    queue->submit([&order, i] {
      order.push_back(i);
      if (i == 2) throw std::runtime_error("boom");
    });
  release.set_value();
  ASSERT_TRUE(eventually([&] { return queue->in_flight() == 0; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace quillon
