#include "streaming/ws_h264_stream.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/log.h"
#include "streaming/h264_encoder.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

// The capture session's frame loop; returns when the flag drops or capture fails.
void run_frame_loop(platform::ScreenCapturer& capturer, H264Encoder* encoder,
                    const std::atomic<bool>& enabled, const CaptureRegionCell& region,
                    const FrameBroadcast& frames) {
  const std::uint32_t width = capturer.width(), height = capturer.height();
  std::uint64_t sent = 0;
  bool announced = false;
  bool encode_error_logged = false;
  WsFrameBuilder builder;
  for (;;) {
    platform::FrameView frame;
    std::string error;
    switch (capturer.poll(frame, error)) {
      case platform::PollResult::kWouldBlock:
        break;
      case platform::PollResult::kError:
        log_err("Capture error: {}", error);
        return;
      case platform::PollResult::kFrame: {
        if (!announced) {
          log_out("Screen capture ready: {}x{}, stride: {}", width, height,
                  platform::capture_row_pitch(width));
          announced = true;
        }
        const image::Rect crop =
            ws_grow_crop(ws_crop_rect(region.get(), width, height), width, height);
        const image::I420Image& picture = builder.build(frame, crop);
        if (encoder == nullptr) break;
        auto au = encoder->encode_i420(picture);
        if (!au) {
          if (sent == 0 && !encode_error_logged) {
            log_err("[WS-H264] Encode error: {}", au.error());
            encode_error_logged = true;
          }
          break;
        }
        if (au->empty()) break;
        const size_t receivers = frames.receiver_count();
        if (receivers == 0) break;
        const size_t bytes = au->size();
        if (auto s = frames.send(std::move(*au)); !s) {
          log_err("[WS-H264] Failed to send frame: {}", s.error());
          break;
        }
        ++sent;
        if (sent == 1 || sent % 100 == 0)
          log_out("[WS-H264] Frame {} sent, {} receivers, {} KB, {}x{}", sent, receivers,
                  bytes / 1024, picture.width, picture.height);
        break;
      }
    }
    std::this_thread::sleep_for(33ms);
    if (!enabled.load()) return;
  }
}

}  // namespace

image::Rect ws_crop_rect(const std::optional<CaptureRegion>& region, std::uint32_t width,
                         std::uint32_t height) {
  const image::Rect whole{0, 0, width, height};
  if (!region) return whole;
  // The region's numbers are taken as unsigned, so a negative one lies far outside.
  const std::uint32_t x0 = std::min(static_cast<std::uint32_t>(region->x), width);
  const std::uint32_t y0 = std::min(static_cast<std::uint32_t>(region->y), height);
  const std::uint32_t cw = std::min(static_cast<std::uint32_t>(region->width), width - x0);
  const std::uint32_t ch = std::min(static_cast<std::uint32_t>(region->height), height - y0);
  if (cw == 0 || ch == 0) return whole;
  return {x0, y0, cw, ch};
}

image::Rect ws_grow_crop(const image::Rect& crop, std::uint32_t width, std::uint32_t height) {
  auto grow = [](std::uint32_t start, std::uint32_t side, std::uint32_t screen,
                 std::uint32_t& out) {
    if (side >= H264Encoder::kMinSide) return start;
    out = std::min(H264Encoder::kMinSide, screen);
    return std::min(start, screen - out);
  };
  image::Rect r = crop;
  r.x = grow(crop.x, crop.width, width, r.width);
  r.y = grow(crop.y, crop.height, height, r.height);
  return r;
}

const image::I420Image& WsFrameBuilder::build(const platform::FrameView& frame,
                                              const image::Rect& crop) {
  const image::BgraView part =
      image::crop(image::BgraView{frame.data.data(), frame.width, frame.height, frame.pitch}, crop);
  const std::uint32_t ew = ws_even_side(part.width), eh = ws_even_side(part.height);
  const bool follows = frame.number != 0 && frame.number == last_number_ + 1 &&
                       frame.data.data() == last_data_ && crop.x == last_crop_.x &&
                       crop.y == last_crop_.y && crop.width == last_crop_.width &&
                       crop.height == last_crop_.height;
  last_data_ = frame.data.data();
  last_number_ = frame.number;
  last_crop_ = crop;
  const bool resize = ew != part.width || eh != part.height;
  if (!follows) {
    if (resize) resizer_.resize(part, ew, eh, resized_);
    image::bgra_to_i420(resize ? resized_.view() : part, i420_);
    return i420_;
  }
  // The changed rows, as rows of the crop.
  auto in_crop = [&](std::uint32_t y) {
    return std::clamp(y, crop.y, crop.y + crop.height) - crop.y;
  };
  image::RowSpan changed{in_crop(frame.changed_top), in_crop(frame.changed_bottom)};
  if (changed.begin >= changed.end) return i420_;
  if (resize) {
    changed = resizer_.resize_rows(part, ew, eh, resized_, changed);
    image::bgra_to_i420_rows(resized_.view(), i420_, changed);
  } else {
    image::bgra_to_i420_rows(part, i420_, changed);
  }
  return i420_;
}

void run_ws_stream_turn(const std::atomic<bool>& enabled, const CaptureRegionCell& region,
                        const FrameBroadcast& frames) {
  if (!enabled.load()) {
    std::this_thread::sleep_for(100ms);
    return;
  }
  auto display = platform::open_primary_display();
  if (!display) {
    log_err("Failed to get display: {}", display.error());
    std::this_thread::sleep_for(1s);
    return;
  }
  auto capturer = platform::create_capturer(*display);
  if (!capturer) {
    log_err("Failed to create capturer: {}", capturer.error());
    std::this_thread::sleep_for(1s);
    return;
  }
  const std::uint32_t width = (*capturer)->width(), height = (*capturer)->height();
  log_out("Capturer dimensions: {}x{}", width, height);
  std::unique_ptr<H264Encoder> encoder;
  if (auto e = H264Encoder::create(width & ~1u, height & ~1u); !e) {
    log_err("[WS-H264] Failed to create encoder: {}", e.error());
  } else {
    encoder = std::move(*e);
    log_out("[WS-H264] Encoder created: {}x{}", width & ~1u, height & ~1u);
  }
  if (enabled.load()) run_frame_loop(**capturer, encoder.get(), enabled, region, frames);
  capturer->reset();
  log_out("[WS] Capturer released, waiting for system cleanup...");
  std::this_thread::sleep_for(3s);
  log_out("[WS] Ready for restart");
}

void run_ws_h264_stream(std::shared_ptr<std::atomic<bool>> enabled, SharedCaptureRegion region,
                        FrameBroadcast frames) {
  for (;;) run_ws_stream_turn(*enabled, *region, frames);
}

}  // namespace quillon
