/*
 * Creates the parts shared by pointer: an empty capture region, a WebSocket-capture flag that
 * starts true, and the WebRTC common state.
 */
#include "streaming/screen_share.h"

namespace quillon {

ScreenShare::ScreenShare()
    : region_(std::make_shared<SharedCaptureRegion::element_type>()),
      ws_stream_enabled_(std::make_shared<std::atomic<bool>>(true)),
      webrtc_(std::make_shared<WebRtcCommon>()) {}

}  // namespace quillon
