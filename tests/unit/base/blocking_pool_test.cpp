#include "base/blocking_pool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace quillon {
namespace {

namespace asio = boost::asio;

TEST(BlockingPool, AJobThatNeverEndsDoesNotStarveTheOthers) {
  auto& pool = *new BlockingPool(64);  // pools live for the whole process
  std::promise<void> release;
  auto stuck = release.get_future().share();
  pool.submit([stuck] { stuck.wait(); });
  std::promise<int> done;
  pool.submit([&] { done.set_value(7); });
  EXPECT_EQ(done.get_future().get(), 7);
  release.set_value();
}

TEST(BlockingPool, RunBlockingResumesWithTheResultOrNulloptOnFailure) {
  // Never destroyed, like the program's own: a worker may still be leaving post() when run()
  // returns.
  static auto& io = *new asio::io_context;
  std::optional<int> good;
  bool failed_is_empty = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        good = (co_await run_blocking([] { return 41 + 1; })).value_or(-1);
        auto bad = co_await run_blocking([]() -> int { throw std::runtime_error("boom"); });
        failed_is_empty = !bad.has_value();
      },
      asio::detached);
  io.run();
  EXPECT_EQ(good, 42);
  EXPECT_TRUE(failed_is_empty);
}

}  // namespace
}  // namespace quillon
