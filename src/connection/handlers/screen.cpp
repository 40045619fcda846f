// The WebSocket screen share, the capture region that both streams crop to, and the WebRTC
// path's encoding mode. The region and the mode are the program's, not the connection's: the
// last change of any phone wins.
#include "base/log.h"
#include "base/utf8.h"
#include "connection/handlers/handlers.h"
#include "connection/session.h"

namespace quillon {

void handle(Session& s, const msg::StartScreenShare&) {
  log_out("Starting screen share...");
  s.screen().watch();
  log_out("Screen sharing started");
}

void handle(Session& s, const msg::StopScreenShare&) {
  log_out("Stopping screen share...");
  s.screen().stop();
}

void handle(Session& s, const msg::SetCaptureRegion& m) {
  log_out("SetCaptureRegion: {}x{} at ({}, {})", m.width, m.height, m.x, m.y);
  s.services().screen->region()->set(
      CaptureRegion{m.x, m.y, m.width, m.height, 0, 0, m.width, m.height, "high"});
}

void handle(Session& s, const msg::ResetCaptureRegion&) {
  log_out("ResetCaptureRegion");
  s.services().screen->region()->set(std::nullopt);
}

void handle(Session& s, const msg::SetViewport& m) {
  bool stored = false;
  s.services().screen->region()->write([&](std::optional<CaptureRegion>& r) {
    if (!r) return;
    r->viewport_x = m.viewport_x;
    r->viewport_y = m.viewport_y;
    r->viewport_width = m.viewport_width;
    r->viewport_height = m.viewport_height;
    r->quality_mode = m.quality_mode;
    stored = true;
  });
  if (stored && m.quality_mode == "high")
    log_out("SetViewport: {}x{} at ({}, {}) [HIGH QUALITY]", m.viewport_width, m.viewport_height,
            m.viewport_x, m.viewport_y);
}

void handle(Session& s, const msg::SetEncodingMode& m) {
  log_out("[SetEncodingMode] Requested: {}", outside(m.mode));
  const std::string lower = unicode_lower(m.mode);
  EncodingMode& mode = s.services().screen->encoding_mode();
  mode.set(lower == "h264" || lower == "h.264");
  s.send(msg::EncodingModeResponse{mode.is_h264() ? "h264" : "jpeg"});
}

}  // namespace quillon
