/*
 * Clamps a requested capture region to the screen for the WebSocket and WebRTC paths, and derives
 * even H.264 picture sides. The WebSocket crop falls back to the whole screen when clamping leaves
 * nothing, and ws_grow_crop can widen its short sides.
 */
#include "streaming/capture_crop.h"

#include <algorithm>

#include "streaming/h264_encoder.h"

namespace quillon {

image::Rect ws_crop_rect(const std::optional<CaptureRegion>& region, std::uint32_t width,
                         std::uint32_t height) {
  const image::Rect whole{0, 0, width, height};
  if (!region) return whole;
  const std::uint32_t x0 = std::min(static_cast<std::uint32_t>(region->x), width);
  const std::uint32_t y0 = std::min(static_cast<std::uint32_t>(region->y), height);
  const std::uint32_t cw = std::min(static_cast<std::uint32_t>(region->width), width - x0);
  const std::uint32_t ch = std::min(static_cast<std::uint32_t>(region->height), height - y0);
  // A region wholly off the screen, such as x=2000 on a 1920-wide screen, gives x0=1920 and cw=0,
  // so the whole screen is used instead.
  if (cw == 0 || ch == 0) return whole;
  return {x0, y0, cw, ch};
}

image::Rect ws_grow_crop(const image::Rect& crop, std::uint32_t width, std::uint32_t height) {
  auto grow = [](std::uint32_t start, std::uint32_t side, std::uint32_t screen,
                 std::uint32_t& out) {
    // A short side becomes kMinSide, or the screen side if that is smaller, and its start moves
    // back so the grown crop stays on screen.
    if (side >= H264Encoder::kMinSide) return start;
    out = std::min(H264Encoder::kMinSide, screen);
    return std::min(start, screen - out);
  };
  image::Rect r = crop;
  r.x = grow(crop.x, crop.width, width, r.width);
  r.y = grow(crop.y, crop.height, height, r.height);
  return r;
}

image::Rect webrtc_crop_rect(const std::optional<CaptureRegion>& region, std::uint32_t width,
                             std::uint32_t height) {
  if (!region) return {0, 0, width, height};
  const auto rx = static_cast<std::uint32_t>(region->x);
  const auto ry = static_cast<std::uint32_t>(region->y);
  const auto rw = static_cast<std::uint32_t>(region->width);
  const auto rh = static_cast<std::uint32_t>(region->height);
  // An empty display has no last column: the crop is empty then.
  if (width == 0 || height == 0) return {0, 0, 0, 0};
  // The origin stops at the last column and row, so x=150 and width 10 on a 100-wide display give
  // x0=99 and width 1.
  const std::uint32_t x0 = std::min(rx, width - 1);
  const std::uint32_t y0 = std::min(ry, height - 1);
  return {x0, y0, std::min(rw, width - x0), std::min(rh, height - y0)};
}

std::uint32_t h264_quarter_side(std::uint32_t side) {
  // Quarter side, at least 2, rounded down to even: 30 gives 7, then 6.
  std::uint32_t q = side / 4;
  if (q < 3) q = 2;
  return q & ~1u;
}

std::uint32_t h264_picture_side(std::uint32_t side) {
  return std::max(h264_quarter_side(side), H264Encoder::kMinSide);
}

}  // namespace quillon
