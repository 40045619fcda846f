// CaptureSession: one capture session of the primary display as the screen streams run it: a
// capturer made on the display, its size and row pitch, and its frames polled one at a time.
//
// Opening has two steps (platform::open_primary_display, then start) so that each stream prints
// its own lines around them. Owned by one capture loop and used from its thread only; release(),
// or dropping the session, frees the capturer's X connection and shared memory. Failures come back
// as the capture library's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/screen_capture.h"

namespace quillon {

class CaptureSession {
 public:
  static Result<CaptureSession> start(const platform::CaptureDisplay& display);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  size_t pitch() const { return platform::capture_row_pitch(width_); }

  // kFrame: frame() holds the new frame until the next poll. kError: error() says why; the
  // session is then of no further use. Not after release().
  platform::PollResult poll();
  const platform::FrameView& frame() const { return frame_; }
  const std::string& error() const { return error_; }

  void release();

 private:
  explicit CaptureSession(std::unique_ptr<platform::ScreenCapturer> capturer);

  std::unique_ptr<platform::ScreenCapturer> capturer_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  platform::FrameView frame_;
  std::string error_;
};

}  // namespace quillon
