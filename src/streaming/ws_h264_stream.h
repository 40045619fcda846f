// The WebSocket H.264 stream: one long-lived thread that captures the primary display while
// `enabled` is set, encodes each frame and publishes it on FrameBroadcast.
#pragma once

#include <atomic>
#include <memory>

#include "streaming/capture_region.h"
#include "streaming/frame_broadcast.h"

namespace quillon {

// The thread body; never returns.
[[noreturn]] void run_ws_h264_stream(std::shared_ptr<std::atomic<bool>> enabled,
                                     SharedCaptureRegion region, FrameBroadcast frames);

}  // namespace quillon
