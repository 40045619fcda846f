// WebRtcSession on the real stack, without a peer: the offer, the local candidates, refusals
// before the answer, and closing.
#include <gtest/gtest.h>

#include <string>

#include "base/channel.h"
#include "protocol/protocol.h"
#include "streaming/webrtc_session.h"
#include "support/eventually.h"
#include "support/stdout_capture.h"

namespace quillon {
namespace {

// Without a peer, the offer has a single data channel section and no media sections.
TEST(WebRtcSession, OffersOneDataSectionAndTricklesCandidates) {
  // Local ICE candidates arrive as JSON strings on this channel.
  auto [tx, rx] = make_channel<std::string>(100);
  auto made = new_webrtc_session(tx, std::make_shared<SharedCaptureRegion::element_type>(),
                                 std::make_shared<WebRtcCommon>());
  ASSERT_TRUE(made.ok()) << made.error();
  auto session = *made;
  ASSERT_TRUE(session->data_channel());
  // The data channel reports connecting, and capture stays off until started.
  EXPECT_EQ(session->data_channel()->ready_state(), ChannelState::kConnecting);
  EXPECT_FALSE(session->is_capturing()->load());

  test::StdoutCapture offer_capture;
  auto offer = session->create_offer();
  ASSERT_TRUE(offer.ok()) << offer.error();
  EXPECT_NE(offer->find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"), std::string::npos)
      << *offer;
  EXPECT_EQ(offer->find("m=audio"), std::string::npos);
  EXPECT_EQ(offer->find("m=video"), std::string::npos);

  // The sandbox's addresses come as host candidates in the desktop's JSON form.
  std::string candidate;
  // The wait's result is not checked; an empty candidate is caught below instead.
  test::eventually([&] { return rx.try_receive(candidate) == TryReceive::kValue; });
  const std::string out = offer_capture.stop();
  EXPECT_NE(out.find("[WebRTC] Created offer\n"), std::string::npos);
  ASSERT_FALSE(candidate.empty());
  auto read = read_ice_candidate(candidate);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->candidate.rfind("candidate:", 0), 0u);
  // The candidate names mid "" and line index 0, the single data section.
  EXPECT_EQ(read->sdp_mid, std::optional<std::string>(""));
  EXPECT_EQ(read->sdp_mline_index, std::optional<std::uint16_t>(0));
  EXPECT_NE(candidate.find(",\"usernameFragment\":null}"), std::string::npos);
  EXPECT_NE(out.find("[WebRTC] ICE candidate: " + candidate.substr(0, 100) + "\n"),
            std::string::npos);

  // Before the answer every candidate is refused, and the session stays usable.
  const char* ok_line = R"({"candidate":"candidate:1 1 udp 1 10.77.0.2 5000 typ host"})";
  // A well-formed candidate is refused for lack of a remote description; an empty object fails on
  // parsing before that.
  EXPECT_EQ(session->add_ice_candidate(ok_line).error(), "remote description is not set");
  EXPECT_EQ(session->add_ice_candidate("{}").error(), "missing field `candidate`");
  // An invalid answer leaves no remote description, so the same candidate is still refused.
  EXPECT_FALSE(session->set_answer("this is not SDP").ok());
  EXPECT_FALSE(session->add_ice_candidate(ok_line).ok());

  test::StdoutCapture close_capture;
  EXPECT_TRUE(session->close_session().ok());
  // A second close still succeeds, and the first and last matches below show "Connection closed"
  // was printed only once.
  EXPECT_TRUE(session->close_session().ok());
  const std::string closed = close_capture.stop();
  EXPECT_EQ(closed.find("[WebRTC] Connection closed\n"),
            closed.rfind("[WebRTC] Connection closed\n"));
  EXPECT_NE(closed.find("[WebRTC] Connection closed\n"), std::string::npos);
  EXPECT_FALSE(session->is_capturing()->load());
  // After closing, capture cannot start and no new offer can be made.
  EXPECT_FALSE(session->start_capture());
  EXPECT_FALSE(session->create_offer().ok());
  EXPECT_NE(session->data_channel()->ready_state(), ChannelState::kOpen);
}

TEST(WebRtcSession, DroppingASessionStopsIt) {
  auto [tx, rx] = make_channel<std::string>(100);
  auto made = new_webrtc_session(tx, std::make_shared<SharedCaptureRegion::element_type>(),
                                 std::make_shared<WebRtcCommon>());
  ASSERT_TRUE(made.ok());
  auto flag = (*made)->is_capturing();
  flag->store(true);
  // Replacing made drops the last reference to the session; the flag, held separately, shows the
  // session cleared it while shutting down.
  made = err("dropped");  // the last reference goes
  EXPECT_FALSE(flag->load());
}

}  // namespace
}  // namespace quillon
