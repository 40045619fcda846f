#include "connection/features/webrtc_feature.h"

#include <utility>

#include "base/blocking_pool.h"
#include "base/log.h"
#include "connection/features/message_source.h"

namespace quillon {

namespace {

void close_in_background(std::shared_ptr<WebRtcSession> session) {
  BlockingPool::global().submit([session = std::move(session)] { close_webrtc_session(session); });
}

}  // namespace

void close_webrtc_session(const std::shared_ptr<WebRtcSession>& session) {
  if (auto closed = session->close_session(); !closed)
    log_err("[WebRTC] Failed to close session: {}", closed.error());
}

Sender<std::string> WebRtcFeature::candidate_sink() {
  if (candidates_ == 0 && !ended_) {
    auto [tx, rx] = make_channel<std::string>(kIceCandidateCapacity);
    candidates_tx_ = std::move(tx);
    candidates_ =
        outbox_.add_source(std::make_unique<MessageSource<msg::WebRTCIceCandidate>>(std::move(rx)));
  }
  return candidates_tx_;
}

bool WebRtcFeature::adopt(std::shared_ptr<WebRtcSession> next) {
  if (ended_) {
    close_and_resume(std::move(next));
    return false;
  }
  if (auto old = std::exchange(session_, std::move(next))) close_in_background(std::move(old));
  return true;
}

void WebRtcFeature::end() {
  ended_ = true;
  if (auto session = take()) close_and_resume(std::move(session));
  outbox_.remove_source(std::exchange(candidates_, 0));
  candidates_tx_ = Sender<std::string>();
}

void WebRtcFeature::close_and_resume(std::shared_ptr<WebRtcSession> session) {
  close_in_background(std::move(session));
  screen_.set_ws_stream_enabled(true);
}

}  // namespace quillon
