// The WebSocket H.264 stream: one long-lived thread that captures the primary display while
// `enabled` is set, crops each frame to the capture region, encodes it and publishes it on
// FrameBroadcast.
//
// The thread owns its capturer and encoder; it shares only the flag, the region cell (read under
// its lock for the moment of one read) and the broadcast, all safe across threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/screen_capture.h"
#include "streaming/capture_region.h"
#include "streaming/frame_broadcast.h"
#include "streaming/image_ops.h"

namespace quillon {

// The thread body; never returns.
[[noreturn]] void run_ws_h264_stream(std::shared_ptr<std::atomic<bool>> enabled,
                                     SharedCaptureRegion region, FrameBroadcast frames);

// One turn of the thread's loop: waits while the flag is off, or runs one capture session until
// the flag drops or capture fails, then releases it (with its 3 s wait). Returns after that.
void run_ws_stream_turn(const std::atomic<bool>& enabled, const CaptureRegionCell& region,
                        const FrameBroadcast& frames);

// The part of a W x H screen that the stream sends for `region`: the whole screen without a
// region or when the region's clipped width or height is 0.
image::Rect ws_crop_rect(const std::optional<CaptureRegion>& region, std::uint32_t width,
                         std::uint32_t height);

// `crop` with every side under H264Encoder::kMinSide grown to that size from the screen's own
// pixels, to the right and down or, at the screen's edge, to the left and up, so that the picture
// still holds the crop. Sides of the minimum and more stay as they are.
image::Rect ws_grow_crop(const image::Rect& crop, std::uint32_t width, std::uint32_t height);

// A side rounded down to even, and 2 where that is below 3.
inline std::uint32_t ws_even_side(std::uint32_t s) {
  const std::uint32_t e = s & ~1u;
  return e < 3 ? 2 : e;
}

// Turns a captured frame into the I420 picture that the encoder gets: the crop is taken straight
// from the captured BGRA, resized (triangle filter) only when a side is odd or too small, and
// converted in one pass. The same pixels as converting the whole screen to RGBA, cropping,
// resizing and swapping back to BGRA. One per thread; it keeps its pictures between frames, and
// when a frame follows the one it built last with the same crop, it redoes only the rows that
// depend on the rows the capturer read anew.
class WsFrameBuilder {
 public:
  const image::I420Image& build(const platform::FrameView& frame, const image::Rect& crop);

 private:
  image::TriangleResizer resizer_;
  image::BgraImage resized_;
  image::I420Image i420_;
  // What the kept pictures were made from.
  const std::uint8_t* last_data_ = nullptr;
  std::uint64_t last_number_ = 0;
  image::Rect last_crop_;
};

}  // namespace quillon
