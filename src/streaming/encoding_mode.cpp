#include "streaming/encoding_mode.h"

#include <mutex>
#include <shared_mutex>

#include "base/log.h"

namespace quillon {
namespace {

struct EncodingMode {
  std::shared_mutex mu;
  bool h264 = true;
};

EncodingMode& ENCODING_MODE_H264() {
  static EncodingMode mode;
  return mode;
}

}  // namespace

void set_encoding_mode(bool h264) {
  auto& m = ENCODING_MODE_H264();
  std::unique_lock lock(m.mu);
  m.h264 = h264;
  log_out("[WebRTC] Encoding mode set to: {}", h264 ? "H.264" : "JPEG");
}

bool is_h264_mode() {
  auto& m = ENCODING_MODE_H264();
  std::shared_lock lock(m.mu);
  return m.h264;
}

}  // namespace quillon
