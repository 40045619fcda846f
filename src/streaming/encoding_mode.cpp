#include "streaming/encoding_mode.h"

#include "base/log.h"

namespace quillon {

std::atomic<bool> KEYFRAME_REQUESTED{false};

EncodingModeFlag& ENCODING_MODE_H264() {
  static EncodingModeFlag flag;
  return flag;
}

SharedH264Encoder& H264_ENCODER() {
  static SharedH264Encoder shared;
  return shared;
}

void set_encoding_mode(bool h264) {
  auto& flag = ENCODING_MODE_H264();
  std::unique_lock lock(flag.mu);
  flag.h264 = h264;
  log_out("[WebRTC] Encoding mode set to: {}", h264 ? "H.264" : "JPEG");
}

bool is_h264_mode() {
  auto& flag = ENCODING_MODE_H264();
  std::shared_lock lock(flag.mu);
  return flag.h264;
}

}  // namespace quillon
