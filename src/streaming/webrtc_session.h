// WebRtcSession: the desktop side of a phone's WebRTC screen view, over GStreamer's webrtcbin.
//
// One peer connection with one data channel "screen" (made here, announced in-band, unordered
// and reliable) and no media section. The desktop offers; the phone answers; candidates travel
// both ways as RTCIceCandidateInit JSON text. Local candidates go onto the connection's bounded
// ICE-candidate channel (a full channel drops the candidate). Once the answer is set,
// start_capture runs the capture loop on the blocking pool, sending frame packets on the channel.
//
// Threads: new_webrtc_session, create_offer, set_answer, add_ice_candidate and close_session
// block (they wait on the stack) and are meant for the blocking pool (run_blocking); start_capture
// returns at once. The connection calls them one at a time. GStreamer's threads only log, ask the
// shared H.264 encoder for a keyframe and put candidates on the channel; they never touch
// connection state.
//
// Lifetime: the connection owns the session through a shared_ptr. close_session may be called at
// any time and more than once; it clears is_capturing (which ends the capture loop), closes the
// channel and then the transports under it (the phone sees its SCTP and DTLS transports close at
// once), and stops the stack. Dropping the last reference only clears the flag and stops the
// stack, without the log line. A running capture loop holds its own references to the channel,
// the flag, the region and the shared WebRTC state and outlives the session.
// Failures are returned as text (the stack's or the JSON reader's).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/result.h"
#include "streaming/capture_region.h"
#include "streaming/encoding_mode.h"
#include "streaming/webrtc_capture_loop.h"

namespace quillon {

class WebRtcSession {
 public:
  struct Impl;
  explicit WebRtcSession(std::unique_ptr<Impl> impl);
  ~WebRtcSession();
  WebRtcSession(const WebRtcSession&) = delete;
  WebRtcSession& operator=(const WebRtcSession&) = delete;

  // The offer's SDP text; sets it as the local description, which starts gathering.
  // "[WebRTC] Created offer".
  Result<std::string> create_offer();
  // "[WebRTC] Set answer".
  Status set_answer(std::string_view sdp);
  // `candidate_json` is the phone's RTCIceCandidateInit text; an empty "candidate" (or only
  // "candidate:") is the end of its candidates. Refused before the answer is set.
  // "[WebRTC] Added ICE candidate".
  Status add_ice_candidate(std::string_view candidate_json);
  // Sets is_capturing and starts run_capture_task, unless it was set already (or the session is
  // closed). Returns at once, with whether a task was started.
  bool start_capture();
  // "[WebRTC] Connection closed" the first time; later calls do nothing and succeed.
  Status close_session();

  const CapturingFlag& is_capturing() const;
  const std::shared_ptr<FrameChannel>& data_channel() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Builds the peer connection and the "screen" channel. `ice_candidate_tx` receives every local
// candidate as JSON text; `webrtc` is what the program's sessions share (the STUN server is
// looked up there).
Result<std::shared_ptr<WebRtcSession>> new_webrtc_session(Sender<std::string> ice_candidate_tx,
                                                          SharedCaptureRegion capture_region,
                                                          SharedWebRtc webrtc);

// Hands run_webrtc_capture_loop to the blocking pool; nobody waits for it. A loop that ends with
// an unhandled failure prints "[WebRTC] Capture task error: {}".
void run_capture_task(std::shared_ptr<FrameChannel> data_channel, CapturingFlag is_capturing,
                      SharedCaptureRegion capture_region, SharedWebRtc webrtc);

}  // namespace quillon
