// WebRtcSession on the real stack, without a peer: the offer, the local candidates, refusals
// before the answer, and closing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/channel.h"
#include "streaming/ice_candidate_json.h"
#include "streaming/webrtc_session.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(WebRtcSession, OffersOneDataSectionAndTricklesCandidates) {
  auto [tx, rx] = make_channel<std::string>(100);
  auto made = new_webrtc_session(tx, std::make_shared<SharedCaptureRegion::element_type>(),
                                 std::make_shared<WebRtcCommon>());
  ASSERT_TRUE(made.ok()) << made.error();
  auto session = *made;
  ASSERT_TRUE(session->data_channel());
  EXPECT_EQ(session->data_channel()->ready_state(), ChannelState::kConnecting);
  EXPECT_FALSE(session->is_capturing()->load());

  CaptureStdout();
  auto offer = session->create_offer();
  ASSERT_TRUE(offer.ok()) << offer.error();
  EXPECT_NE(offer->find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"), std::string::npos)
      << *offer;
  EXPECT_EQ(offer->find("m=audio"), std::string::npos);
  EXPECT_EQ(offer->find("m=video"), std::string::npos);

  // The sandbox's addresses come as host candidates in the desktop's JSON form.
  std::string candidate;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (candidate.empty() && std::chrono::steady_clock::now() < end) {
    if (rx.try_receive(candidate) != TryReceive::kValue) std::this_thread::sleep_for(20ms);
  }
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("[WebRTC] Created offer\n"), std::string::npos);
  ASSERT_FALSE(candidate.empty());
  auto read = read_ice_candidate(candidate);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->candidate.rfind("candidate:", 0), 0u);
  EXPECT_EQ(read->sdp_mid, std::optional<std::string>(""));
  EXPECT_EQ(read->sdp_mline_index, std::optional<std::uint16_t>(0));
  EXPECT_NE(candidate.find(",\"usernameFragment\":null}"), std::string::npos);
  EXPECT_NE(out.find("[WebRTC] ICE candidate: " + candidate.substr(0, 100) + "\n"),
            std::string::npos);

  // Before the answer every candidate is refused, and the session stays usable.
  const char* ok_line = R"({"candidate":"candidate:1 1 udp 1 10.77.0.2 5000 typ host"})";
  EXPECT_EQ(session->add_ice_candidate(ok_line).error(), "remote description is not set");
  EXPECT_EQ(session->add_ice_candidate("{}").error(), "missing field `candidate`");
  EXPECT_FALSE(session->set_answer("this is not SDP").ok());
  EXPECT_FALSE(session->add_ice_candidate(ok_line).ok());

  CaptureStdout();
  EXPECT_TRUE(session->close_session().ok());
  EXPECT_TRUE(session->close_session().ok());
  const std::string closed = GetCapturedStdout();
  EXPECT_EQ(closed.find("[WebRTC] Connection closed\n"),
            closed.rfind("[WebRTC] Connection closed\n"));
  EXPECT_NE(closed.find("[WebRTC] Connection closed\n"), std::string::npos);
  EXPECT_FALSE(session->is_capturing()->load());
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
  made = err("dropped");  // the last reference goes
  EXPECT_FALSE(flag->load());
}

}  // namespace
}  // namespace quillon
