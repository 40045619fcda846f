#include "base/blocking_pool.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <future>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillon {
namespace {

namespace asio = boost::asio;

TEST(BlockingPool, AJobThatNeverEndsDoesNotStarveTheOthers) {
  // Pools live for the whole process; held by a static, so that the leak checker still sees it
  // once its idle workers have left.
  static auto& pool = *new BlockingPool(64);
  std::promise<void> release;
  auto stuck = release.get_future().share();
  pool.submit([stuck] { stuck.wait(); });
  std::promise<int> done;
  pool.submit([&] { done.set_value(7); });
  EXPECT_EQ(done.get_future().get(), 7);
  release.set_value();
}

TEST(BlockingPool, RunBlockingResumesWithTheResultOrAnErrorOnFailure) {
  // Never destroyed, like the program's own: a worker may still be leaving post() when run()
  // returns.
  static auto& io = *new asio::io_context;
  std::optional<int> good;
  std::string failed;
  std::string own_error;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto made = co_await run_blocking([] { return 41 + 1; });
        if (made) good = *made;
        auto bad = co_await run_blocking([]() -> int { throw std::runtime_error("boom"); });
        if (!bad) failed = bad.error();
        // A job's own Result is given as it is, not wrapped.
        auto own = co_await run_blocking([]() -> Result<int> { return err("no"); });
        if (!own) own_error = own.error();
      },
      asio::detached);
  io.run();
  EXPECT_EQ(good, 42);
  EXPECT_EQ(failed, kJobEndedAbnormally);
  EXPECT_EQ(own_error, "no");
}

}  // namespace
}  // namespace quillon
