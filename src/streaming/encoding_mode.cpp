/*
 * Stores the mode and logs it under one lock, so stores and log lines keep one order.
 */
#include "streaming/encoding_mode.h"

#include "base/log.h"

namespace quillon {

void EncodingMode::set(bool h264) {
  std::lock_guard lock(set_mu_);
  h264_.store(h264);
  log_out("[WebRTC] Encoding mode set to: {}", h264 ? "H.264" : "JPEG");
}

}  // namespace quillon
