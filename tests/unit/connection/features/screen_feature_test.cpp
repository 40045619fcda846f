/*
 * Checks that ScreenFeature subscribes its connection's outbox to a FrameBroadcast on watch, and
 * drops that subscription on stop or end. frames_written drains the outbox, so each check sees
 * only what arrived since the previous drain.
 */
#include "connection/features/screen_feature.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <vector>

#include "unit/connection/outbox_writes.h"

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each item is read as a Frame, so a text reply in the outbox would make std::get throw; the
// checks therefore also show that the feature writes only frames.
std::vector<Bytes> frames_written(Outbox& outbox) {
  std::vector<Bytes> frames;
  for (const OutboxItem& item : test::write_all(outbox)) frames.push_back(*std::get<Frame>(item));
  return frames;
}

TEST(ScreenFeature, AWatchingPhoneGetsTheNewestFramesUntilItStopsOrEnds) {
  boost::asio::io_context io;
  Outbox outbox(io.get_executor());
  FrameBroadcast broadcast;
  ScreenFeature screen(outbox, broadcast);
  // With no receiver yet, send fails and frame 0 reaches nobody.
  EXPECT_FALSE(broadcast.send({0}).ok());

  screen.watch();
  for (std::uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(broadcast.send({i}).ok());
  // One frame behind the broadcast's two slots: the phone goes on at the oldest one held.
  EXPECT_EQ(frames_written(outbox), (std::vector<Bytes>{{2}, {3}}));

  screen.watch();  // a second start replaces the subscription
  EXPECT_EQ(broadcast.receiver_count(), 1u);
  ASSERT_TRUE(broadcast.send({4}).ok());
  EXPECT_EQ(frames_written(outbox), std::vector<Bytes>{{4}});

  screen.stop();
  EXPECT_EQ(broadcast.receiver_count(), 0u);
  // Frame 5 is sent while a subscription holds it but is never written, so the empty check after
  // end shows that it was discarded.
  screen.watch();
  ASSERT_TRUE(broadcast.send({5}).ok());
  screen.end();
  EXPECT_EQ(broadcast.receiver_count(), 0u);
  EXPECT_TRUE(frames_written(outbox).empty()) << "a frame that waited goes with the subscription";
}

}  // namespace
}  // namespace quillon
