/*
 * Runs one WebRTC session's capture, from opening the display to the end of the session. It
 * encodes each frame as H.264 or JPEG, according to the shared mode, and sends the packets over
 * the data channel when it is open. The loop ends on a capture error or when the capturing flag is
 * cleared. Iterations are paced to about 30 per second, and logs are limited to the first frames
 * and every hundredth.
 */
#include "streaming/webrtc_capture_loop.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/duration.h"
#include "base/log.h"
#include "platform/screen_capture.h"
#include "streaming/capture_crop.h"
#include "streaming/capture_session.h"
#include "streaming/encoding_mode.h"
#include "streaming/webrtc_frame_encoder.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFramePeriod{33};
// Opening the display and starting the capturer each get up to five tries, one second apart.
constexpr int kAttempts = 5;

std::optional<CaptureSession> open_session() {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto display = platform::open_primary_display();
    if (!display) {
      // A failure to open the display costs an attempt, just like a failure to start the capturer.
      log_err("[WebRTC] Failed to get display (attempt {}): {}", attempt, display.error());
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    log_out("[WebRTC] Got primary display (attempt {})", attempt);
    auto session = CaptureSession::start(*display);
    if (session) {
      log_out("[WebRTC] Capturer created successfully (attempt {})", attempt);
      return std::move(*session);
    }
    log_err("[WebRTC] Failed to create capturer (attempt {}): {}", attempt, session.error());
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  log_err("[WebRTC] Failed to create capturer after {} attempts", kAttempts);
  return std::nullopt;
}

}  // namespace

// Gives a readable name for log lines; unexpected values map to "Unspecified".
const char* channel_state_name(ChannelState state) {
  switch (state) {
    case ChannelState::kConnecting:
      return "Connecting";
    case ChannelState::kOpen:
      return "Open";
    case ChannelState::kClosing:
      return "Closing";
    case ChannelState::kClosed:
      return "Closed";
    case ChannelState::kUnspecified:
      return "Unspecified";
  }
  return "Unspecified";
}

void run_webrtc_capture_loop(std::shared_ptr<FrameChannel> channel, CapturingFlag is_capturing,
                             SharedCaptureRegion capture_region, SharedWebRtc webrtc) {
  // Where a display takes one capturer at a time, the WebSocket stream's stays held a while
  // after its release. X11 takes any number, but the pause stays so that the hand-over, and the
  // moment the phone's first frame comes, are the same on every backend.
  log_out("[WebRTC] Waiting for system to release display resources (3s)...");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::optional<CaptureSession> session = open_session();
  if (!session) return;

  // The session's size is read once and used for every crop.
  const std::uint32_t width = session->width();
  const std::uint32_t height = session->height();
  log_out("[WebRTC] Starting capture: {}x{}", width, height);

  WebRtcFrameEncoder encoder(webrtc->h264);
  auto rate_start = Clock::now();
  // After frame 100, the rate is measured again from that point, so later fps values are not
  // weighted by the start.
  std::uint64_t rate_base = 0;  // frames counted before the frame-rate timer's last start
  std::uint64_t frames_sent = 0;
  std::uint32_t would_block = 0;
  // Set when an iteration sent nothing. The flag is then read on the next iteration as well:
  // otherwise a loop whose channel has closed, or whose screen stands still, between two
  // multiples of 30 would never look at it again.
  bool idle = true;

  for (;;) {
    // The flag is read on every 30th frame or after an iteration that sent nothing. Frame 0
    // counts, so the flag is read before the first capture.
    if ((frames_sent % 30 == 0 || idle) && !is_capturing->load()) break;
    idle = true;
    const auto t0 = Clock::now();
    const platform::PollResult polled = session->poll();
    if (polled == platform::PollResult::kWouldBlock) {
      ++would_block;
      if (would_block == 100 || would_block % 1000 == 0) {
        log_out("[WebRTC] WouldBlock count: {}", would_block);
      }
      // This iteration is marked idle, so the next one checks the flag. A WouldBlock also skips
      // the frame pacing below.
      std::this_thread::sleep_for(milliseconds(5));
      continue;
    }
    if (polled == platform::PollResult::kError) {
      log_err("[WebRTC] Capture error: {}", session->error());
      break;
    }
    const auto capture_time = Clock::now() - t0;

    const std::optional<CaptureRegion> region = capture_region->get();
    // Only the regions of the first five frames are logged.
    if (frames_sent <= 4) {
      if (region) {
        log_out("[WebRTC] Region: {}x{} at ({}, {})", static_cast<std::uint32_t>(region->width),
                static_cast<std::uint32_t>(region->height), static_cast<std::uint32_t>(region->x),
                static_cast<std::uint32_t>(region->y));
      } else {
        log_out("[WebRTC] Region: None (full screen)");
      }
    }
    const image::Rect crop = webrtc_crop_rect(region, width, height);
    const platform::FrameView& frame = session->frame();

    const auto t1 = Clock::now();
    std::optional<std::vector<FramePacket>> packets =
        webrtc->mode.is_h264() ? encoder.encode_h264(frame, crop, frames_sent)
                               : encoder.encode_jpeg(frame, crop, frames_sent);
    // No packets means nothing is sent and the iteration stays idle.
    if (packets) {
      const auto encode_time = Clock::now() - t1;
      // The channel may be null.
      const ChannelState state = channel ? channel->ready_state() : ChannelState::kUnspecified;
      if (!channel) {
        if (frames_sent == 0) log_out("[WebRTC] Data channel not available");
      } else if (state != ChannelState::kOpen) {
        if (frames_sent == 0)
          log_out("[WebRTC] Data channel not open yet: {}", channel_state_name(state));
      } else {
        size_t total = 0;
        for (const FramePacket& p : *packets) total += p.size();
        const size_t count = packets->size();
        for (FramePacket& p : *packets) {
          const size_t size = p.size();
          Status sent = channel->send(std::move(p));
          if (!sent) {
            if (frames_sent % 30 == 0) {
              log_err("[WebRTC] Send error: {} (size: {} KB)", sent.error(), size / 1024);
            }
            // On a send error, the rest of the frame's packets are dropped. The frame still counts
            // as sent.
            break;
          }
        }
        ++frames_sent;
        idle = false;
        if (frames_sent < 11 || frames_sent % 100 == 0) {
          double fps = 0.0;
          if (frames_sent >= 2) {
            const double secs = std::chrono::duration<double>(Clock::now() - rate_start).count();
            if (secs > 0) fps = static_cast<double>(frames_sent - rate_base) / secs;
          }
          log_out(
              "[WebRTC] Frame {} sent ({} KB, {} packets, {}), {:.1f} fps, capture={}, encode={}",
              frames_sent, total / 1024, count, webrtc->mode.is_h264() ? "H264" : "JPEG", fps,
              format_duration(capture_time), format_duration(encode_time));
          // After this, the fps is calculated as the frames since frame 100 divided by the time
          // since then.
          if (frames_sent == 100) {
            rate_start = Clock::now();
            rate_base = 100;
          }
        }
      }
    }
    const auto spent = Clock::now() - t0;
    // An iteration that took 33 ms or more goes straight on to the next one.
    if (spent < kFramePeriod) std::this_thread::sleep_for(kFramePeriod - spent);
  }
  log_out("[WebRTC] Capture loop ended");
}

}  // namespace quillon
