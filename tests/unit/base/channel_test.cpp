/*
 * Tests the channel from make_channel, a sender and a receiver sharing one queue: capacity 0 took
 * five sends without refusal, while capacity 2 refused the third. Values arrive in order, and the
 * channel closes once every sender, copies included, is dropped. A dropped receiver makes sends
 * fail and wakes a blocked sender, and a waker set on the receiver runs on each send and once more
 * at close.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillon {
namespace {

TEST(Channel, DeliversInOrderAndEndsWhenSendersAreGone) {
  auto [tx, rx] = make_channel<int>(0);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.try_send(i));
  int v = -1;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(rx.try_receive(v), TryReceive::kValue);
    EXPECT_EQ(v, i);
  }
  EXPECT_EQ(rx.try_receive(v), TryReceive::kEmpty);
  { auto drop = std::move(tx); }
  EXPECT_EQ(rx.try_receive(v), TryReceive::kClosed);
  EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(Channel, BoundedRefusesWhenFullAndBlockingSenderResumes) {
  auto [tx, rx] = make_channel<int>(2);
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  EXPECT_FALSE(tx.try_send(3));
  std::atomic<bool> sent{false};
  // The thread owns a copy of the sender, which keeps the channel open.
  std::thread t([&, tx2 = tx]() mutable {
    tx2.send_blocking(3);
    sent = true;
  });
  // Gives the thread time to block on the full queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sent.load());
  // Taking one value frees a slot and lets the blocked send finish.
  EXPECT_EQ(rx.receive(), 1);
  t.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(rx.receive(), 2);
  EXPECT_EQ(rx.receive(), 3);
}

TEST(Channel, SendFailsAndBlockedSenderWakesWhenReceiverIsDropped) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  // send_blocking reports false once the receiver is gone.
  std::thread t([tx2 = tx]() mutable { EXPECT_FALSE(tx2.send_blocking(2)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  { auto drop = std::move(rx); }
  t.join();
  EXPECT_FALSE(tx.try_send(3));
}

TEST(Channel, WakerRunsOnEverySendAndAtTheEnd) {
  auto [tx, rx] = make_channel<int>(0);
  int wakes = 0;
  rx.set_waker([&] { ++wakes; });
  tx.try_send(1);
  tx.try_send(2);
  EXPECT_EQ(wakes, 2);
  { auto drop = std::move(tx); }
  EXPECT_EQ(wakes, 3);
}

}  // namespace
}  // namespace quillon
