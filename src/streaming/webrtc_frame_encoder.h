// WebRtcFrameEncoder: one captured frame to the frame packets of the "screen" data channel,
// by the JPEG path or the H.264 path, with the per-frame log lines of the capture loop.
//
// Both paths work straight from the captured BGRA rows: the crop is a view, the H.264 path
// resizes the view to a quarter of its size (16 pixels a side at the least), and the JPEG path
// either encodes the view in place (TurboJPEG reads BGRX rows with the capture's pitch) or halves
// it by nearest neighbour first.
// Owned by one capture loop and used from its thread only; the H.264 path shares the program's
// one SharedH264Encoder under its lock, which must outlive this object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "streaming/capture_region.h"
#include "streaming/encoding_mode.h"
#include "streaming/frame_packets.h"
#include "streaming/image_ops.h"
#include "streaming/turbojpeg_encoder.h"

namespace quillon {

// A captured frame: `data` holds every byte the capturer gave, rows `pitch` bytes apart.
struct CapturedFrame {
  std::span<const std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  size_t pitch = 0;
};

// The crop of a W x H frame for the region: the whole frame without one; else the region's
// corner clamped onto the last column and row and its sides cut at the frame's edge. The
// region's numbers are taken as unsigned 32-bit values.
image::Rect webrtc_crop_rect(const std::optional<CaptureRegion>& region, std::uint32_t width,
                             std::uint32_t height);

enum class JpegTier { kXSmall, kSmall, kMedium, kLarge };

struct JpegTierChoice {
  JpegTier tier;
  bool half;
  int quality;
};

// The tier of a crop of `pixels` pixels: up to 150,000 XSmall (full, 80), up to 300,000 Small
// (full, 65), up to 600,000 Medium (half, 70), beyond Large (half, 65).
JpegTierChoice jpeg_tier(std::uint64_t pixels);

// A quarter of a side: a quarter, 2 below 3, then rounded down to even.
std::uint32_t h264_quarter_side(std::uint32_t side);

// A side of the H.264 picture: its quarter, or H264Encoder::kMinSide where the quarter is
// smaller.
std::uint32_t h264_picture_side(std::uint32_t side);

class WebRtcFrameEncoder {
 public:
  explicit WebRtcFrameEncoder(SharedH264Encoder& h264) : h264_(h264) {}

  // nullopt: the frame is skipped (not sent, not counted). An empty vector is a frame with no
  // packet (an empty access unit), which still counts as sent.
  std::optional<std::vector<FramePacket>> encode_jpeg(const CapturedFrame& frame,
                                                      const image::Rect& crop,
                                                      std::uint64_t frames_sent);
  std::optional<std::vector<FramePacket>> encode_h264(const CapturedFrame& frame,
                                                      const image::Rect& crop,
                                                      std::uint64_t frames_sent);

 private:
  SharedH264Encoder& h264_;
  JpegEncoder jpeg_;
  image::BgraImage half_;
  image::TriangleResizer resizer_;
  image::BgraImage quarter_;
  bool encoder_failure_logged_ = false;  // one line per capture loop, not one per frame
};

}  // namespace quillon
