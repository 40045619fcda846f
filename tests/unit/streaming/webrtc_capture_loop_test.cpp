// The WebRTC capture loop on the real X11 capturer (a private Xvfb), sending to a recording
// channel: what reaches the channel in each of its states, and the end of the loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "streaming/encoding_mode.h"
#include "streaming/webrtc_capture_loop.h"
#include "support/eventually.h"
#include "support/stdout_capture.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using test::eventually;

class RecordingChannel final : public FrameChannel {
 public:
  explicit RecordingChannel(ChannelState s) : state_(s) {}
  ChannelState ready_state() const override { return state_; }
  Status send(FramePacket packet) override {
    std::lock_guard lock(mu_);
    packets_.push_back(std::move(packet));
    return {};
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return packets_.size();
  }
  FramePacket first() {
    std::lock_guard lock(mu_);
    return packets_.front();
  }

 private:
  ChannelState state_;
  std::mutex mu_;
  std::vector<FramePacket> packets_;
};

void set_root(const char* colour) {
  const std::string cmd = std::string("xsetroot -solid '") + colour + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

struct Loop {
  CapturingFlag flag = std::make_shared<std::atomic<bool>>(true);
  std::future<void> done;
  explicit Loop(std::shared_ptr<FrameChannel> channel, bool h264 = true) {
    auto region = std::make_shared<SharedCaptureRegion::element_type>();
    auto webrtc = std::make_shared<WebRtcCommon>();
    if (!h264) webrtc->mode.set(false);
    done = std::async(std::launch::async, [channel, f = flag, region, webrtc] {
      run_webrtc_capture_loop(channel, f, region, webrtc);
    });
  }
  bool stops() {
    flag->store(false);
    return done.wait_for(30s) == std::future_status::ready;
  }
};

// Once a frame has been sent the count is 1, not a multiple of 30; a still screen must not keep
// the loop from seeing the cleared flag.
TEST(WebRtcCaptureLoop, SendsJpegAndEndsOnAStillScreen) {
  set_root("#2050a0");
  auto channel = std::make_shared<RecordingChannel>(ChannelState::kOpen);
  test::StdoutCapture capture;
  Loop loop(channel, false);
  ASSERT_TRUE(eventually([&] { return channel->count() >= 1; }));
  std::this_thread::sleep_for(300ms);  // nothing changes: would-block from here on
  EXPECT_EQ(channel->count(), 1u);
  EXPECT_TRUE(loop.stops());
  const std::string out = capture.stop();
  EXPECT_EQ(channel->first()[0], 0x00);
  EXPECT_NE(out.find("[WebRTC] Starting capture: 1920x1080\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[WebRTC] Region: None (full screen)\n"), std::string::npos);
  EXPECT_NE(out.find("[WebRTC] Large window 1920x1080 (2073600px) → 1/2 size, 65% quality\n"),
            std::string::npos);
  EXPECT_NE(out.find("[WebRTC] Frame 1 sent ("), std::string::npos);
  EXPECT_NE(out.find(" KB, 1 packets, JPEG), 0.0 fps, capture="), std::string::npos);
  EXPECT_NE(out.find("[WebRTC] Capture loop ended\n"), std::string::npos);
}

size_t occurrences(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; ++at) ++n;
  return n;
}

// A channel that is still connecting gets nothing; every frame says so while nothing was sent.
// The loop's start takes a few seconds (longer on a loaded machine), so the test follows its
// lines rather than the clock.
TEST(WebRtcCaptureLoop, DropsFramesWhileTheChannelConnects) {
  const std::string connecting = "[WebRTC] Data channel not open yet: Connecting\n";
  auto channel = std::make_shared<RecordingChannel>(ChannelState::kConnecting);
  test::StdoutCapture out;
  Loop loop(channel);
  EXPECT_TRUE(eventually([&] { return occurrences(out.text(), connecting) >= 1; }));
  for (const char* c : {"#101010", "#202020", "#303030"}) {
    set_root(c);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(eventually([&] { return occurrences(out.text(), connecting) >= 2; }));
  EXPECT_TRUE(loop.stops());
  const std::string text = out.stop();
  EXPECT_EQ(channel->count(), 0u);
  EXPECT_EQ(text.find("sent ("), std::string::npos);
  EXPECT_NE(text.find("[WebRTC] Capture loop ended\n"), std::string::npos);
}

TEST(WebRtcCaptureLoop, WithoutAChannel) {
  test::StdoutCapture out;
  Loop loop(nullptr);
  EXPECT_TRUE(eventually([&] {
    return out.text().find("[WebRTC] Data channel not available\n") != std::string::npos;
  }));
  EXPECT_TRUE(loop.stops());
  EXPECT_NE(out.stop().find("[WebRTC] Capture loop ended\n"), std::string::npos);
}

}  // namespace
}  // namespace quillon
