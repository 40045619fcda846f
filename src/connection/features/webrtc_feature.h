// WebRtcFeature: a connection's WebRTC session, one at a time, and the channel on which its
// sessions put their local ICE candidates, which go to the phone as webrtc_ice_candidate
// messages. A candidate the writer has not taken yet waits in that bounded channel; a full one
// drops the next.
//
// The session's own steps block and are the handlers' to run on the blocking pool; what this
// closes, it closes there, without waiting. Closing a session, here or by stop_webrtc, lets the
// WebSocket stream capture again for the other phones. A start_webrtc may still be making its
// session when the connection closes (a frame that cannot be written closes it from the writer):
// after end() a session handed over is closed as it arrives, and no new candidate channel opens.
//
// Used on the connection's strand only; the ScreenShare outlives it. Never fails: a session that
// fails to close says so in its line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/channel.h"
#include "connection/features/feature.h"
#include "connection/outbox.h"
#include "streaming/screen_share.h"
#include "streaming/webrtc_session.h"

namespace quillon {

inline constexpr size_t kIceCandidateCapacity = 100;

// Closes `session` on the calling thread (meant for the blocking pool), with its line on failure.
void close_webrtc_session(const std::shared_ptr<WebRtcSession>& session);

class WebRtcFeature final : public Feature {
 public:
  WebRtcFeature(Outbox& outbox, ScreenShare& screen) : outbox_(outbox), screen_(screen) {}

  // Null before the first adopt() and after take() or end().
  const std::shared_ptr<WebRtcSession>& session() const { return session_; }

  // Where a new session puts its local candidates; the first call opens the channel. After end()
  // the sink leads nowhere and drops every candidate.
  Sender<std::string> candidate_sink();

  // Makes `next` the connection's session; the one it replaces is closed, so that its capture
  // loop does not run on unseen. After end() `next` is closed instead and the WebSocket stream
  // resumes, as the end does for the session it holds; returns false then.
  [[nodiscard]] bool adopt(std::shared_ptr<WebRtcSession> next);
  // Hands over the session, if any, for its caller to close.
  std::shared_ptr<WebRtcSession> take() { return std::move(session_); }

  // Closes the session as stop_webrtc would, so that its capture loop ends and the WebSocket
  // stream resumes; then lets go of the candidates.
  void end() override;

 private:
  void close_and_resume(std::shared_ptr<WebRtcSession> session);

  Outbox& outbox_;
  ScreenShare& screen_;
  std::shared_ptr<WebRtcSession> session_;
  Sender<std::string> candidates_tx_;
  Outbox::SourceId candidates_ = 0;
  bool ended_ = false;
};

}  // namespace quillon
