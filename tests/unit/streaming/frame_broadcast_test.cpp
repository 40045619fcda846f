/*
 * Checks the broadcast channel through its observable behaviour. A receiver sees only frames sent
 * after it subscribed. A receiver left behind reports how many frames it lost and then resumes. A
 * send with no receivers fails. A receiver's waker runs once per send.
 */
#include "streaming/frame_broadcast.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// The single byte tags each frame, so reading element 0 tells which send a received frame came
// from.
std::vector<std::uint8_t> f(std::uint8_t b) {
  return {b};
}

TEST(FrameBroadcast, NothingFromBeforeTheSubscription) {
  FrameBroadcast ch;
  auto early = ch.subscribe();
  ASSERT_TRUE(ch.send(f(1)).ok());
  auto late = ch.subscribe();
  EXPECT_EQ(late.try_receive().status, FrameReceiver::Status::kEmpty);
  ASSERT_TRUE(ch.send(f(2)).ok());
  auto item = late.try_receive();
  ASSERT_EQ(item.status, FrameReceiver::Status::kFrame);
  EXPECT_EQ((*item.frame)[0], 2);
  EXPECT_EQ((*early.try_receive().frame)[0], 1);
  EXPECT_EQ((*early.try_receive().frame)[0], 2);
}

// Three unread sends cost this receiver frame 1. The first receive reports kLagged with missed 1,
// and frames 2 and 3 then come in order.
TEST(FrameBroadcast, ThreeBehindLagsByOneThenResumesAtTheOlderHeldFrame) {
  FrameBroadcast ch;
  auto rx = ch.subscribe();
  for (std::uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(ch.send(f(i)).ok());
  auto lag = rx.try_receive();
  ASSERT_EQ(lag.status, FrameReceiver::Status::kLagged);
  EXPECT_EQ(lag.missed, 1u);
  EXPECT_EQ((*rx.try_receive().frame)[0], 2);
  EXPECT_EQ((*rx.try_receive().frame)[0], 3);
  EXPECT_EQ(rx.try_receive().status, FrameReceiver::Status::kEmpty);
}

// The receiver count falls back to zero when the scoped receiver is destroyed, and sends fail
// again as they did before any subscription.
TEST(FrameBroadcast, WithoutReceiversTheFrameIsDroppedAndTheSenderTold) {
  FrameBroadcast ch;
  auto s = ch.send(f(1));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "channel closed");
  {
    auto rx = ch.subscribe();
    EXPECT_EQ(ch.receiver_count(), 1u);
  }
  EXPECT_EQ(ch.receiver_count(), 0u);
  EXPECT_FALSE(ch.send(f(2)).ok());
}

TEST(FrameBroadcast, WakerRunsAfterEachSend) {
  FrameBroadcast ch;
  auto rx = ch.subscribe();
  int wakes = 0;
  // The waker is called on each send, not on receive, so two sends give two calls while both
  // frames are still unread.
  rx.set_waker([&] { ++wakes; });
  ASSERT_TRUE(ch.send(f(1)).ok());
  ASSERT_TRUE(ch.send(f(2)).ok());
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(rx.ready());
}

}  // namespace
}  // namespace quillon
