// The WebSocket H.264 stream: one long-lived thread that captures the primary display while
// `enabled` is set, crops each frame to the capture region, encodes it and publishes it on
// FrameBroadcast.
//
// The thread owns its capture session and encoder; it shares only the flag, the region cell
// (read under its lock for the moment of one read) and the broadcast, all safe across threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/screen_capture.h"
#include "streaming/capture_crop.h"
#include "streaming/capture_region.h"
#include "streaming/frame_broadcast.h"
#include "streaming/h264_picture.h"
#include "streaming/image_ops.h"

namespace quillon {

// The thread body; never returns.
[[noreturn]] void run_ws_h264_stream(std::shared_ptr<std::atomic<bool>> enabled,
                                     SharedCaptureRegion region, FrameBroadcast frames);

// One turn of the thread's loop: waits while the flag is off, or runs one capture session until
// the flag drops or capture fails, then releases it (with its 3 s wait). Returns after that.
void run_ws_stream_turn(const std::atomic<bool>& enabled, const CaptureRegionCell& region,
                        const FrameBroadcast& frames);

// The stream's picture of a frame: the crop at its even sides (ws_even_side). One per thread.
class WsFrameBuilder {
 public:
  const image::I420Image& build(const platform::FrameView& frame, const image::Rect& crop) {
    return picture_.build(frame, crop, ws_even_side(crop.width), ws_even_side(crop.height));
  }

 private:
  H264PictureBuilder picture_;
};

}  // namespace quillon
