// ScreenShare: what the screen's streams share with the rest of the program: the frames of the
// WebSocket stream (FrameBroadcast), the capture region, the primary display's size as the
// server read it, whether the WebSocket stream captures (off while a WebRTC session runs), and
// what every WebRTC session shares (the encoding mode, the one H.264 encoder, the STUN server).
//
// One for the program, made at start and shared (shared_ptr) by the server, every connection and
// the stream threads, which keep their own references to the parts they use. Every member is
// safe to use from any thread; none holds a lock across a call. Never fails.
#pragma once

#include <atomic>
#include <memory>

#include "base/locked.h"
#include "protocol/records.h"
#include "streaming/capture_region.h"
#include "streaming/encoding_mode.h"
#include "streaming/frame_broadcast.h"

namespace quillon {

class ScreenShare {
 public:
  ScreenShare();

  const FrameBroadcast& frames() const { return frames_; }
  const SharedCaptureRegion& region() const { return region_; }

  // 0 by 0 until the server has read the display.
  ScreenInfo screen_info() const { return screen_info_.get(); }
  void set_screen_info(ScreenInfo info) { screen_info_.set(info); }

  // True at first; the WebSocket stream captures only while it is set.
  const std::shared_ptr<std::atomic<bool>>& ws_stream_enabled() const { return ws_stream_enabled_; }
  void set_ws_stream_enabled(bool on) { ws_stream_enabled_->store(on); }

  EncodingMode& encoding_mode() { return webrtc_->mode; }
  const SharedWebRtc& webrtc() const { return webrtc_; }

 private:
  FrameBroadcast frames_;  // no receiver until a connection subscribes
  SharedCaptureRegion region_;
  Locked<ScreenInfo> screen_info_;
  std::shared_ptr<std::atomic<bool>> ws_stream_enabled_;
  SharedWebRtc webrtc_;
};

}  // namespace quillon
