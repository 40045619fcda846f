// The process-wide encoding mode of the WebRTC stream: H.264 (the default) or JPEG.
// Thread-safe; every running capture loop reads it once per frame.
#pragma once

namespace quillon {

// Stores the mode and prints "[WebRTC] Encoding mode set to: H.264" (or JPEG).
void set_encoding_mode(bool h264);

bool is_h264_mode();

}  // namespace quillon
