// The process-wide values that every WebRTC capture loop shares.
//
// ENCODING_MODE_H264: H.264 (true, the initial value) or JPEG (false), behind a reader-writer
// lock; set by the phone through set_encoding_mode, read once per frame through is_h264_mode.
// KEYFRAME_REQUESTED: set when a data channel opens; the next H.264 frame of any loop takes it
// (exchange with false) and forces an intra frame.
// H264_ENCODER: the one encoder of the WebRTC path, made on the first H.264 frame and never
// replaced; its lock is held for a whole encode and packetizing step, so concurrent sessions
// encode one after the other.
//
// All three live for the whole process and are safe to use from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "streaming/h264_encoder.h"

namespace quillon {

struct EncodingModeFlag {
  std::shared_mutex mu;
  bool h264 = true;
};

struct SharedH264Encoder {
  std::mutex mu;
  std::unique_ptr<H264Encoder> encoder;  // empty until the first H.264 frame
};

EncodingModeFlag& ENCODING_MODE_H264();
SharedH264Encoder& H264_ENCODER();
extern std::atomic<bool> KEYFRAME_REQUESTED;

// Stores the mode and prints "[WebRTC] Encoding mode set to: H.264" (or "JPEG").
void set_encoding_mode(bool h264);
bool is_h264_mode();

}  // namespace quillon
