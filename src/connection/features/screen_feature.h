// ScreenFeature: a connection's share of the WebSocket screen stream. While the phone watches,
// each frame of the program's FrameBroadcast goes to it as a binary message; a frame the writer
// has not taken yet waits in the broadcast, which drops the oldest for a phone that lags.
//
// Used on the connection's strand only; the broadcast outlives it. Never fails.
#pragma once

#include "connection/features/feature.h"
#include "connection/outbox.h"
#include "streaming/frame_broadcast.h"

namespace quillon {

class ScreenFeature final : public Feature {
 public:
  ScreenFeature(Outbox& outbox, const FrameBroadcast& frames) : outbox_(outbox), frames_(frames) {}

  // Every frame sent from now on; a new subscription replaces the last.
  void watch();
  void stop();
  void end() override { stop(); }

 private:
  Outbox& outbox_;
  const FrameBroadcast& frames_;
  Outbox::SourceId source_ = 0;
};

}  // namespace quillon
