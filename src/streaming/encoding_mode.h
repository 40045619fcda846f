// What every WebRTC session of the program shares, owned by ScreenShare and handed to each new
// session, whose capture loop keeps its own reference.
//
// EncodingMode: H.264 (true, the initial value) or JPEG (false) for every capture loop at once;
// set by the phone, read once per frame.
// SharedH264Encoder: the one encoder of the WebRTC path, made on the first H.264 frame and never
// replaced, with the keyframe request that a data channel's opening sets. lock() holds it for a
// whole encode and packetizing step, so concurrent sessions encode one after the other; the next
// step that takes the request forces an intra frame.
// WebRtcCommon: both of them, and the STUN server's address; SharedWebRtc is how it is held.
//
// All of them are safe to use from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "streaming/h264_encoder.h"
#include "streaming/stun_server.h"

namespace quillon {

class EncodingMode {
 public:
  // Stores the mode and prints "[WebRTC] Encoding mode set to: H.264" (or "JPEG").
  void set(bool h264);
  bool is_h264() const { return h264_.load(); }

 private:
  std::mutex set_mu_;  // the last line printed names the mode that stays
  std::atomic<bool> h264_{true};
};

class SharedH264Encoder {
 public:
  // The encoder for one step; the lock is held while this lives.
  class Held {
   public:
    // Empty until the first step makes it.
    std::unique_ptr<H264Encoder>& encoder() { return owner_.encoder_; }
    // Whether a keyframe was asked for since a step last took the request; takes it.
    bool take_keyframe_request() { return owner_.keyframe_requested_.exchange(false); }

   private:
    friend class SharedH264Encoder;
    explicit Held(SharedH264Encoder& owner) : owner_(owner), lock_(owner.mu_) {}
    SharedH264Encoder& owner_;
    std::lock_guard<std::mutex> lock_;
  };

  Held lock() { return Held(*this); }
  // Asks the next step of any loop for an intra frame.
  void request_keyframe() { keyframe_requested_.store(true); }
  bool keyframe_requested() const { return keyframe_requested_.load(); }

 private:
  std::mutex mu_;
  std::unique_ptr<H264Encoder> encoder_;
  std::atomic<bool> keyframe_requested_{false};
};

struct WebRtcCommon {
  EncodingMode mode;
  SharedH264Encoder h264;
  StunServer stun;
};

using SharedWebRtc = std::shared_ptr<WebRtcCommon>;

}  // namespace quillon
