/*
 * Turns one captured frame into packets for the "screen" channel. encode_jpeg needs the whole
 * pitch × height buffer, picks a tier from the crop's pixel count, may halve the crop into half_,
 * and lowers quality until the JPEG fits. encode_h264 only checks that the crop lies within the
 * data. It builds a quarter-scale I420 picture and encodes it with the program's shared encoder
 * while holding its lock. Both paths log in detail only for the first few frames.
 */
#include "streaming/webrtc_frame_encoder.h"

#include <algorithm>
#include <chrono>

#include "base/duration.h"
#include "base/log.h"
#include "streaming/encoding_mode.h"
#include "streaming/h264_encoder.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

// Each line has three placeholders (width, height, pixels), which the call that prefixes "[WebRTC]
// " fills in; fmt::runtime is needed because the format string is assembled at run time.
const char* tier_line(JpegTier t) {
  switch (t) {
    case JpegTier::kXSmall:
      return "XSmall window {}x{} ({}px) → full size, 80% quality";
    case JpegTier::kSmall:
      return "Small window {}x{} ({}px) → full size, 65% quality";
    case JpegTier::kMedium:
      return "Medium window {}x{} ({}px) → 1/2 size, 70% quality";
    case JpegTier::kLarge:
      return "Large window {}x{} ({}px) → 1/2 size, 65% quality";
  }
  return "";
}

}  // namespace

// Bounds are inclusive: a crop of 800x375 (300,000 px) is Small at full size and 65%, while
// 800x376 (300,800 px) is Medium, halved, at 70%.
JpegTierChoice jpeg_tier(std::uint64_t pixels) {
  if (pixels <= 150'000) return {JpegTier::kXSmall, false, 80};
  if (pixels <= 300'000) return {JpegTier::kSmall, false, 65};
  if (pixels <= 600'000) return {JpegTier::kMedium, true, 70};
  return {JpegTier::kLarge, true, 65};
}

std::optional<std::vector<FramePacket>> WebRtcFrameEncoder::encode_jpeg(
    const platform::FrameView& frame, const image::Rect& crop, std::uint64_t frames_sent) {
  const auto start = Clock::now();
  const size_t needed = frame.pitch * frame.height;
  if (frame.data.size() < needed) {
    log_err("[WebRTC] encode_frame: buffer too small: {} < {}", frame.data.size(), needed);
    return std::nullopt;
  }
  if (crop.width == 0 || crop.height == 0) {
    log_err("[WebRTC] encode_frame: invalid crop size: {}x{}", crop.width, crop.height);
    return std::nullopt;
  }
  // The whole frame is present, so every row of the crop lies inside the data and the picture
  // is the captured pixels themselves (the encoder ignores the fourth byte).
  const image::BgraView view =
      image::crop({frame.data.data(), frame.width, frame.height, frame.pitch}, crop);
  const auto converted = Clock::now();

  // Widening before the multiply keeps two 32-bit sides from overflowing.
  const std::uint64_t pixels = static_cast<std::uint64_t>(crop.width) * crop.height;
  const JpegTierChoice choice = jpeg_tier(pixels);
  const bool early = frames_sent < 5;
  if (early) {
    log_out(fmt::runtime(std::string("[WebRTC] ") + tier_line(choice.tier)), crop.width,
            crop.height, pixels);
  }
  // Halving rounds down, so 1001x601 becomes 500x300; the max(…, 1u) below keeps a crop only one
  // pixel wide from resizing to zero.
  const std::uint32_t final_w = choice.half ? crop.width / 2 : crop.width;
  const std::uint32_t final_h = choice.half ? crop.height / 2 : crop.height;
  if (early) {
    log_out("[WebRTC] Sending frame: crop={}x{}, scale=1/{}, final={}x{}", crop.width, crop.height,
            choice.half ? 2 : 1, final_w, final_h);
  }
  image::BgraView picture = view;
  if (choice.half) {
    image::resize_nearest(view, std::max(final_w, 1u), std::max(final_h, 1u), half_);
    picture = half_.view();
  }
  const auto resized = Clock::now();

  int q = choice.quality;
  auto encode = [&]() {
    return jpeg_.encode(picture.data, picture.width, picture.height, picture.pitch,
                        PixelOrder::kBgrx, q);
  };
  auto jpeg = encode();
  if (!jpeg) return std::nullopt;
  // Each retry drops quality by 5. Every tier's starting quality (80, 70, 65) lands exactly on 10,
  // so a frame still too large at 10% is skipped instead of sent at a lower quality.
  while (jpeg->size() > kMaxJpegBytes) {
    if (q <= 10) {
      log_err("[WebRTC] Frame too large even at {}% quality ({} KB), skipping", q,
              jpeg->size() / 1024);
      return std::nullopt;
    }
    q -= 5;
    jpeg = encode();
    if (!jpeg) return std::nullopt;
  }
  const auto done = Clock::now();
  if (early) {
    log_out("[WebRTC] Timing: convert={}, resize={}, jpeg={}, total={}",
            format_duration(converted - start), format_duration(resized - converted),
            format_duration(done - resized), format_duration(done - start));
    // Reported only when the retry loop actually lowered the quality.
    if (q < choice.quality) {
      log_out("[WebRTC] Quality adjusted: {}% → {}%, size: {} KB", choice.quality, q,
              jpeg->size() / 1024);
    }
  }
  std::vector<FramePacket> packets;
  packets.push_back(jpeg_packet(*jpeg));
  return packets;
}

std::optional<std::vector<FramePacket>> WebRtcFrameEncoder::encode_h264(
    const platform::FrameView& frame, const image::Rect& crop, std::uint64_t frames_sent) {
  if (crop.width == 0 || crop.height == 0) return std::nullopt;
  // The last byte of the crop's last pixel must lie inside the captured data.
  const size_t end =
      frame.pitch * (crop.y + crop.height - 1) + 4 * static_cast<size_t>(crop.x + crop.width);
  if (end > frame.data.size()) return std::nullopt;

  const std::uint32_t qw = h264_picture_side(crop.width);
  const std::uint32_t qh = h264_picture_side(crop.height);
  if (frames_sent < 5) {
    log_out("[H264] Window {}x{} → 1/4 scale → {}x{}", crop.width, crop.height, qw, qh);
  }
  const image::I420Image& picture = picture_.build(frame, crop, qw, qh);
  if (frames_sent <= 4) {
    log_out("[H264] Sending frame: crop={}x{}, final={}x{}", crop.width, crop.height, qw, qh);
  }
  // Frames 0 to 9 and every hundredth frame log their encode outcome.
  const bool logged = frames_sent <= 9 || frames_sent % 100 == 0;

  // The lock covers creation, the keyframe check and the encode, so sessions never use the encoder
  // at the same time. It is created with the size of the first picture that finds none.
  SharedH264Encoder::Held shared = h264_.lock();
  std::unique_ptr<H264Encoder>& encoder = shared.encoder();
  if (!encoder) {
    auto made = H264Encoder::create(qw, qh);
    if (!made) {
      // This flag is shared with encode errors, so a capture loop logs at most one encoder failure
      // line.
      if (!encoder_failure_logged_) {
        log_err("[H264] Failed to create encoder: {}", made.error());
        encoder_failure_logged_ = true;
      }
      return std::nullopt;
    }
    log_out("[H264] Encoder initialized: {}x{}", qw, qh);
    encoder = std::move(*made);
  }
  // The request comes from the data channel's on-open handler, so a newly opened channel starts
  // with a keyframe.
  if (shared.take_keyframe_request()) {
    log_out("[H264] Forcing keyframe (Data Channel opened)");
    encoder->force_keyframe();
  }
  const auto t = Clock::now();
  auto au = encoder->encode_i420(picture);
  const auto took = Clock::now() - t;
  if (!au) {
    if (logged && !encoder_failure_logged_) {
      log_err("[H264] Encode error: {}", au.error());
      encoder_failure_logged_ = true;
    }
    return std::nullopt;
  }
  if (logged) {
    log_out("[H264] Encoded frame {}: {} bytes in {}", frames_sent, au->size(),
            format_duration(took));
  }
  // An access unit may be split over several packets; a splitting error drops the frame.
  auto packets = h264_packets(*au, frames_sent);
  if (!packets) {
    log_err("[H264] Frame dropped: {}", packets.error());
    return std::nullopt;
  }
  if (logged && packets->size() >= 2) {
    log_out("[H264] Frame fragmented into {} packets", packets->size());
  }
  return std::move(*packets);
}

}  // namespace quillon
