/*
 * Runs the WebSocket H.264 stream's capture turns: run_ws_h264_stream repeats run_ws_stream_turn
 * forever. Each turn either sleeps 100 ms while the flag is off, or opens the primary display and
 * a capture session, makes an encoder at the even-rounded size and runs run_frame_loop until the
 * flag drops or capture fails. The frame loop polls about every 33 ms, crops each frame to the
 * region read at that moment, encodes it and sends the access unit only when the broadcast has
 * receivers. After each session the capturer is released and the turn waits 3 s.
 */
#include "streaming/ws_h264_stream.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/log.h"
#include "streaming/capture_session.h"
#include "streaming/h264_encoder.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

// The capture session's frame loop; returns when the flag drops or capture fails.
void run_frame_loop(CaptureSession& session, H264Encoder* encoder, const std::atomic<bool>& enabled,
                    const CaptureRegionCell& region, const FrameBroadcast& frames) {
  const std::uint32_t width = session.width(), height = session.height();
  std::uint64_t sent = 0;
  bool announced = false;
  bool encode_error_logged = false;
  WsFrameBuilder builder;
  for (;;) {
    switch (session.poll()) {
      case platform::PollResult::kWouldBlock:
        break;
      case platform::PollResult::kError:
        log_err("Capture error: {}", session.error());
        return;
      case platform::PollResult::kFrame: {
        if (!announced) {
          log_out("Screen capture ready: {}x{}, stride: {}", width, height, session.pitch());
          announced = true;
        }
        // The region is read again for every frame, so a change takes effect on the next frame.
        const image::Rect crop =
            ws_grow_crop(ws_crop_rect(region.get(), width, height), width, height);
        const image::I420Image& picture = builder.build(session.frame(), crop);
        // Without an encoder, frames are still captured and built but never sent.
        if (encoder == nullptr) break;
        auto au = encoder->encode_i420(picture);
        if (!au) {
          // Only the first encode failure before any frame was sent is logged, which keeps a
          // failing encoder from filling the log every 33 ms.
          if (sent == 0 && !encode_error_logged) {
            log_err("[WS-H264] Encode error: {}", au.error());
            encode_error_logged = true;
          }
          break;
        }
        if (au->empty()) break;
        const size_t receivers = frames.receiver_count();
        // Encoding still happens with no receivers; only the send is skipped.
        if (receivers == 0) break;
        // The size is taken before the unit is moved into send.
        const size_t bytes = au->size();
        if (auto s = frames.send(std::move(*au)); !s) {
          log_err("[WS-H264] Failed to send frame: {}", s.error());
          break;
        }
        ++sent;
        // Logs frames 1, 100, 200 and so on.
        if (sent == 1 || sent % 100 == 0)
          log_out("[WS-H264] Frame {} sent, {} receivers, {} KB, {}x{}", sent, receivers,
                  bytes / 1024, picture.width, picture.height);
        break;
      }
    }
    std::this_thread::sleep_for(33ms);
    // The flag is checked after the sleep, so a drop ends the loop within one poll and one 33 ms
    // pause.
    if (!enabled.load()) return;
  }
}

// The display and a capture session on it, or nothing after the failure's line and 1 s wait.
std::optional<CaptureSession> open_session() {
  auto display = platform::open_primary_display();
  if (!display) {
    log_err("Failed to get display: {}", display.error());
    std::this_thread::sleep_for(1s);
    return std::nullopt;
  }
  auto session = CaptureSession::start(*display);
  if (!session) {
    log_err("Failed to create capturer: {}", session.error());
    std::this_thread::sleep_for(1s);
    return std::nullopt;
  }
  return std::move(*session);
}

}  // namespace

void run_ws_stream_turn(const std::atomic<bool>& enabled, const CaptureRegionCell& region,
                        const FrameBroadcast& frames) {
  if (!enabled.load()) {
    std::this_thread::sleep_for(100ms);
    return;
  }
  std::optional<CaptureSession> session = open_session();
  if (!session) return;
  const std::uint32_t width = session->width(), height = session->height();
  log_out("Capturer dimensions: {}x{}", width, height);
  std::unique_ptr<H264Encoder> encoder;
  // Clearing the low bit rounds each side down to even, e.g. 1365 becomes 1364.
  if (auto e = H264Encoder::create(width & ~1u, height & ~1u); !e) {
    log_err("[WS-H264] Failed to create encoder: {}", e.error());
  } else {
    encoder = std::move(*e);
    log_out("[WS-H264] Encoder created: {}x{}", width & ~1u, height & ~1u);
  }
  // The flag may have dropped while the session and encoder were made; then the session is
  // released without a frame.
  if (enabled.load()) run_frame_loop(*session, encoder.get(), enabled, region, frames);
  session->release();
  // The same pause as the WebRTC capture loop's before it opens its capturer: where a display
  // takes one capturer at a time, a released one stays held a while.
  log_out("[WS] Capturer released, waiting for system cleanup...");
  std::this_thread::sleep_for(3s);
  log_out("[WS] Ready for restart");
}

void run_ws_h264_stream(std::shared_ptr<std::atomic<bool>> enabled, SharedCaptureRegion region,
                        FrameBroadcast frames) {
  for (;;) run_ws_stream_turn(*enabled, *region, frames);
}

}  // namespace quillon
