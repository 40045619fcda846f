// run_webrtc_capture_loop: the capture, encode and send loop of one WebRTC screen session.
//
// Runs on a thread of the blocking pool (never on the runtime's workers): it waits 3 s for the
// display to be released by the WebSocket stream, opens a capturer (five attempts, 1 s apart),
// then every frame of the primary display is cropped to the capture region and sent on the
// "screen" data channel as JPEG or H.264 frame packets, at most one frame per 33 ms. It ends
// when it finds `is_capturing` false or at a capture error, and never changes `is_capturing`.
//
// The loop holds its own references to the channel, the flag, the region and what the program's
// WebRTC sessions share (the encoding mode, read once per frame, and the H.264 encoder); the
// session may be dropped while it runs. It ends within one iteration of the flag's clearing once
// frames stop reaching the phone (channel closed, screen unchanged), and within 30 frames while
// they flow.
#pragma once

#include <atomic>
#include <memory>

#include "base/result.h"
#include "streaming/capture_region.h"
#include "streaming/encoding_mode.h"
#include "streaming/frame_packets.h"

namespace quillon {

enum class ChannelState { kConnecting, kOpen, kClosing, kClosed, kUnspecified };

// "Connecting", "Open", "Closing", "Closed" or "Unspecified".
const char* channel_state_name(ChannelState state);

// The sending side of a data channel as the loop sees it. Thread-safe.
class FrameChannel {
 public:
  virtual ~FrameChannel() = default;
  virtual ChannelState ready_state() const = 0;
  // Blocks until the stack has taken the message and its buffered amount is back under the
  // channel's threshold, so frames are never queued without bound; fails with the stack's text.
  virtual Status send(FramePacket packet) = 0;
};

using CapturingFlag = std::shared_ptr<std::atomic<bool>>;

// `channel` may be null (no data channel): frames are then captured and dropped.
void run_webrtc_capture_loop(std::shared_ptr<FrameChannel> channel, CapturingFlag is_capturing,
                             SharedCaptureRegion capture_region, SharedWebRtc webrtc);

}  // namespace quillon
