/*
 * Wraps a platform capturer: start makes it on the display, the constructor reads its size once,
 * and poll fills the session's own frame and error.
 */
#include "streaming/capture_session.h"

#include <utility>

namespace quillon {

Result<CaptureSession> CaptureSession::start(const platform::CaptureDisplay& display) {
  auto capturer = platform::create_capturer(display);
  if (!capturer) return err(capturer.error());
  return CaptureSession(std::move(*capturer));
}

CaptureSession::CaptureSession(std::unique_ptr<platform::ScreenCapturer> capturer)
    : capturer_(std::move(capturer)), width_(capturer_->width()), height_(capturer_->height()) {}

platform::PollResult CaptureSession::poll() {
  return capturer_->poll(frame_, error_);
}

void CaptureSession::release() {
  // Drops the frame view before the capturer it was polled from.
  frame_ = {};
  capturer_.reset();
}

}  // namespace quillon
