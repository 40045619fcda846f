// The crop rules of the two screen streams: which part of a W x H screen each sends for the
// phone's capture region, and at what size its H.264 picture is made. The region's numbers are
// read as unsigned 32-bit values, so a negative one lies far outside the screen.
//
// The WebSocket stream sends the whole screen when the region leaves nothing, and grows sides
// under H264Encoder::kMinSide from the screen around the crop; the WebRTC loop clamps the
// region's corner onto the screen and sends a quarter of the crop. Pure functions.
#pragma once

#include <cstdint>
#include <optional>

#include "streaming/capture_region.h"
#include "streaming/image_ops.h"

namespace quillon {

// The part of a W x H screen that the WebSocket stream sends for `region`: the whole screen
// without a region or when the region's clipped width or height is 0.
image::Rect ws_crop_rect(const std::optional<CaptureRegion>& region, std::uint32_t width,
                         std::uint32_t height);

// `crop` with every side under H264Encoder::kMinSide grown to that size from the screen's own
// pixels, to the right and down or, at the screen's edge, to the left and up, so that the picture
// still holds the crop. Sides of the minimum and more stay as they are.
image::Rect ws_grow_crop(const image::Rect& crop, std::uint32_t width, std::uint32_t height);

// A side of the WebSocket stream's picture: rounded down to even, and 2 where that is below 3.
inline std::uint32_t ws_even_side(std::uint32_t s) {
  const std::uint32_t e = s & ~1u;
  return e < 3 ? 2 : e;
}

// The crop of a W x H frame that the WebRTC loop sends for the region: the whole frame without
// one; else the region's corner clamped onto the last column and row and its sides cut at the
// frame's edge.
image::Rect webrtc_crop_rect(const std::optional<CaptureRegion>& region, std::uint32_t width,
                             std::uint32_t height);

// A quarter of a side: a quarter, 2 below 3, then rounded down to even.
std::uint32_t h264_quarter_side(std::uint32_t side);

// A side of the WebRTC loop's H.264 picture: its quarter, or H264Encoder::kMinSide where the
// quarter is smaller.
std::uint32_t h264_picture_side(std::uint32_t side);

}  // namespace quillon
