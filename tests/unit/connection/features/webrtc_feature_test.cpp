// WebRtcFeature over real sessions of the WebRTC stack, without a peer.
#include "connection/features/webrtc_feature.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

#include "protocol/protocol.h"
#include "support/eventually.h"
#include "unit/connection/outbox_writes.h"

namespace quillon {
namespace {

using quillon::test::eventually;

class WebRtcFeatureTest : public ::testing::Test {
 protected:
  // A new session whose capture flag is up, so that its close shows.
  std::shared_ptr<WebRtcSession> new_session() {
    auto made = new_webrtc_session(webrtc_.candidate_sink(), screen_.region(), screen_.webrtc());
    if (!made) {
      ADD_FAILURE() << made.error();
      return nullptr;
    }
    (*made)->is_capturing()->store(true);
    return *made;
  }
  static bool closes(const std::shared_ptr<WebRtcSession>& session) {
    return eventually([&] { return !session->is_capturing()->load(); });
  }

  boost::asio::io_context io_;
  Outbox outbox_{io_.get_executor()};
  ScreenShare screen_;
  WebRtcFeature webrtc_{outbox_, screen_};
};

TEST_F(WebRtcFeatureTest, CandidatesGoOutAsMessagesUntilTheEnd) {
  Sender<std::string> sink = webrtc_.candidate_sink();
  const std::string candidate = R"({"candidate":"candidate:1 1 udp 1 10.77.0.2 5000 typ host"})";
  ASSERT_TRUE(sink.try_send(candidate));
  auto written = test::write_one(outbox_);
  ASSERT_TRUE(written);
  EXPECT_EQ(std::get<std::string>(*written), to_json_text(msg::WebRTCIceCandidate{candidate}));

  // With no session to close, the end leaves the WebSocket stream to another phone's session.
  screen_.set_ws_stream_enabled(false);
  webrtc_.end();
  EXPECT_FALSE(screen_.ws_stream_enabled()->load());
  EXPECT_FALSE(sink.receiver_alive());
}

TEST_F(WebRtcFeatureTest, AReplacedSessionAndTheLastOneAreClosed) {
  auto first = new_session();
  auto second = new_session();
  ASSERT_TRUE(first && second);
  screen_.set_ws_stream_enabled(false);
  EXPECT_TRUE(webrtc_.adopt(first));
  EXPECT_TRUE(webrtc_.adopt(second));
  EXPECT_TRUE(closes(first));
  EXPECT_EQ(webrtc_.session(), second);
  EXPECT_TRUE(second->is_capturing()->load());
  EXPECT_FALSE(screen_.ws_stream_enabled()->load());

  webrtc_.end();
  EXPECT_EQ(webrtc_.session(), nullptr);
  EXPECT_TRUE(screen_.ws_stream_enabled()->load());
  EXPECT_TRUE(closes(second));
}

// A start_webrtc that the connection's close overtakes: the close comes during its pause, after
// which it asks for the candidates' sink and makes its session. The outbox stays open here, so
// that only the feature keeps the sink from joining it.
TEST_F(WebRtcFeatureTest, ASessionMadeAfterTheEndIsClosedAndTheStreamResumes) {
  screen_.set_ws_stream_enabled(false);
  webrtc_.end();

  Sender<std::string> sink = webrtc_.candidate_sink();
  EXPECT_FALSE(sink.try_send(R"({"candidate":"candidate:1 1 udp 1 10.77.0.2 5000 typ host"})"));
  EXPECT_FALSE(test::write_one(outbox_));

  auto late = new_session();
  ASSERT_TRUE(late);
  EXPECT_FALSE(webrtc_.adopt(late));
  EXPECT_EQ(webrtc_.session(), nullptr);
  EXPECT_TRUE(screen_.ws_stream_enabled()->load());
  EXPECT_TRUE(closes(late));
}

}  // namespace
}  // namespace quillon
