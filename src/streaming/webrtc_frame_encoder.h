// WebRtcFrameEncoder: one captured frame to the frame packets of the "screen" data channel,
// by the JPEG path or the H.264 path, with the per-frame log lines of the capture loop.
//
// Both paths work straight from the captured BGRA rows: the crop is a view, the H.264 path
// makes its picture at a quarter of the crop's size (16 pixels a side at the least) through the
// builder that the WebSocket stream uses too, and the JPEG path either encodes the view in place
// (TurboJPEG reads BGRX rows with the capture's pitch) or halves it by nearest neighbour first.
// Owned by one capture loop and used from its thread only; the H.264 path shares the program's
// one SharedH264Encoder under its lock, which must outlive this object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/screen_capture.h"
#include "streaming/capture_crop.h"
#include "streaming/encoding_mode.h"
#include "streaming/frame_packets.h"
#include "streaming/h264_picture.h"
#include "streaming/image_ops.h"
#include "streaming/turbojpeg_encoder.h"

namespace quillon {

enum class JpegTier { kXSmall, kSmall, kMedium, kLarge };

struct JpegTierChoice {
  JpegTier tier;
  bool half;
  int quality;
};

// The tier of a crop of `pixels` pixels: up to 150,000 XSmall (full, 80), up to 300,000 Small
// (full, 65), up to 600,000 Medium (half, 70), beyond Large (half, 65).
JpegTierChoice jpeg_tier(std::uint64_t pixels);

class WebRtcFrameEncoder {
 public:
  explicit WebRtcFrameEncoder(SharedH264Encoder& h264) : h264_(h264) {}

  // nullopt: the frame is skipped (not sent, not counted). An empty vector is a frame with no
  // packet (an empty access unit), which still counts as sent.
  std::optional<std::vector<FramePacket>> encode_jpeg(const platform::FrameView& frame,
                                                      const image::Rect& crop,
                                                      std::uint64_t frames_sent);
  std::optional<std::vector<FramePacket>> encode_h264(const platform::FrameView& frame,
                                                      const image::Rect& crop,
                                                      std::uint64_t frames_sent);

 private:
  SharedH264Encoder& h264_;
  JpegEncoder jpeg_;
  image::BgraImage half_;
  H264PictureBuilder picture_;
  bool encoder_failure_logged_ = false;  // one line per capture loop, not one per frame
};

}  // namespace quillon
