// The WebSocket H.264 stream on the real X11 capturer (a private Xvfb) with a known picture on the
// screen: what a FrameBroadcast subscriber receives, decoded by ffmpeg, for each capture region;
// the log of a session without subscribers; and the release and restart of the capture session.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "streaming/ws_h264_stream.h"
#include "support/eventually.h"
#include "support/h264_decode.h"
#include "support/stdout_capture.h"
#include "support/x_painter.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using test::eventually;

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The block pattern on the whole screen and, while it lives, a small square in the top-left
// corner that keeps changing so that the capturer reports a new frame at every poll.
class ChangingScreen {
 public:
  ChangingScreen() {
    test::XPainter painter;
    painter.paint_blocks();
    painter.sync();
    ticker_ = std::thread([this] {
      test::XPainter p;
      for (std::uint32_t i = 0; !stop_.load(); ++i) {
        p.fill(0, 0, 8, 8, (i & 1) != 0 ? 0xffffff : 0x000000);
        p.sync();
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  ~ChangingScreen() {
    stop_ = true;
    ticker_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread ticker_;
};

// The stream thread's loop, turn by turn, until the test ends (after the release wait).
struct Stream {
  std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(true);
  std::atomic<bool> stop{false};
  CaptureRegionCell region;
  FrameBroadcast frames;
  std::thread thread;

  Stream() {
    thread = std::thread([this] {
      while (!stop.load()) run_ws_stream_turn(*enabled, region, frames);
    });
  }
  ~Stream() {
    stop = true;
    enabled->store(false);
    thread.join();
  }
};

bool has_sps(const Bytes& au) {
  for (size_t i = 0; i + 3 < au.size(); ++i)
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1f) == 7) return true;
  return false;
}

// `count` access units in a row, from one that starts a decodable stream (with its sequence
// parameters) on; fewer if they do not come in time.
std::vector<Bytes> collect(FrameReceiver& rx, size_t count) {
  std::vector<Bytes> aus;
  eventually([&] {
    // Each look takes every frame that waits: the broadcast keeps only two.
    for (;;) {
      auto item = rx.try_receive();
      switch (item.status) {
        case FrameReceiver::Status::kFrame:
          if (!aus.empty() || has_sps(*item.frame)) aus.push_back(*item.frame);
          if (aus.size() == count) return true;
          break;
        case FrameReceiver::Status::kLagged:
          aus.clear();
          break;
        case FrameReceiver::Status::kEmpty:
          return false;
        case FrameReceiver::Status::kClosed:
          return true;
      }
    }
  });
  return aus;
}

int luma(std::uint32_t rgb) {
  const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  return (66 * r + 129 * g + 25 * b + 4096) >> 8;
}

// Mean absolute difference between a decoded Y plane of w x h and the pattern's luma over the
// source rectangle `src`, sampled at the nearest source pixel of each output pixel.
double luma_error(const std::uint8_t* y_plane, std::uint32_t w, std::uint32_t h,
                  const image::Rect& src) {
  double sum = 0;
  for (std::uint32_t j = 0; j < h; ++j) {
    const std::uint32_t sy = src.y + std::min(src.height - 1, (2 * j + 1) * src.height / (2 * h));
    for (std::uint32_t i = 0; i < w; ++i) {
      const std::uint32_t sx = src.x + std::min(src.width - 1, (2 * i + 1) * src.width / (2 * w));
      sum += std::abs(y_plane[j * w + i] - luma(test::XPainter::colour_at(sx, sy)));
    }
  }
  return sum / (static_cast<double>(w) * h);
}

// A frame cropped before a change of region may still be on its way, however long it takes on
// a slow machine: once one frame has been sent after the change, every later one was cropped
// after it.
void wait_for_a_frame(FrameBroadcast& frames) {
  FrameReceiver probe = frames.subscribe();
  eventually([&] { return probe.try_receive().status != FrameReceiver::Status::kEmpty; });
}

struct RegionCase {
  std::optional<CaptureRegion> region;
  image::Rect source;           // the part of the screen that is sent
  std::uint32_t width, height;  // the size it is encoded at
};

CaptureRegion region(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  return CaptureRegion{x, y, w, h, 0, 0, w, h, "high"};
}

// A side under 16 (which OpenH264 refuses) is grown to 16 from the screen around the region, to
// the right and down, or to the left and up at the screen's edge.
TEST(WsH264Stream, SendsTheCaptureRegionAsH264OfTheScreen) {
  const RegionCase cases[] = {
      {std::nullopt, {0, 0, 1920, 1080}, 1920, 1080},
      {region(3000, 0, 100, 100), {0, 0, 1920, 1080}, 1920, 1080},  // nothing left: whole screen
      {region(1900, 1000, 100, 100), {1900, 1000, 20, 80}, 20, 80},
      {region(700, 700, 1, 1), {700, 700, 16, 16}, 16, 16},
      {region(1919, 1079, 1, 1), {1904, 1064, 16, 16}, 16, 16},
      {region(500, 300, 15, 40), {500, 300, 16, 40}, 16, 40},
      {region(1000, 600, 40, 40), {1000, 600, 40, 40}, 40, 40},
      {region(500, 300, 101, 75), {500, 300, 101, 75}, 100, 74},
  };
  test::StdoutCapture out;
  ChangingScreen screen;
  Stream stream;
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << " from " << c.source.width << "x"
                 << c.source.height << " at (" << c.source.x << ", " << c.source.y << ")");
    stream.region.set(c.region);
    wait_for_a_frame(stream.frames);
    FrameReceiver rx = stream.frames.subscribe();
    constexpr size_t kFrames = 4;
    const std::vector<Bytes> aus = collect(rx, kFrames);
    ASSERT_EQ(aus.size(), kFrames);
    Bytes joined;
    for (const Bytes& au : aus) joined.insert(joined.end(), au.begin(), au.end());
    const test::Decoded d = test::decode_h264(joined);
    ASSERT_TRUE(d.ok) << d.error;
    const size_t picture = static_cast<size_t>(c.width) * c.height * 3 / 2;
    ASSERT_EQ(d.yuv.size(), kFrames * picture);
    EXPECT_LT(luma_error(d.yuv.data() + (kFrames - 1) * picture, c.width, c.height, c.source), 3.0);
  }
  const std::string log = out.text();
  // Every encode succeeded: an intra frame is forced at frame 0 of each size, once.
  EXPECT_EQ(count_of(log, "[H264] Forcing keyframe at frame 0\n"),
            count_of(log, "[H264] Resolution changed: ") + 1)
      << log;
  EXPECT_NE(log.find("Screen capture ready: 1920x1080, stride: 7680\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[WS-H264] Frame 1 sent, 1 receivers, "), std::string::npos) << log;
  // Frames dropped while nobody subscribed are not counted, so the sent-frame lines stay at 1 and
  // multiples of 100, each with the size of the region of that moment.
  for (size_t at = log.find("[WS-H264] Frame "); at != std::string::npos;
       at = log.find("[WS-H264] Frame ", at + 1)) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    const unsigned long n = std::stoul(line.substr(16));
    EXPECT_TRUE(n == 1 || n % 100 == 0) << line;
    EXPECT_NE(line.find(" sent, 1 receivers, "), std::string::npos) << line;
  }
}

TEST(WsH264Stream, GrowsSidesUnder16FromTheScreen) {
  struct Case {
    image::Rect crop;
    std::uint32_t width, height;  // of the screen
    image::Rect want;
  } cases[] = {
      {{700, 700, 1, 1}, 1920, 1080, {700, 700, 16, 16}},
      {{1919, 1079, 1, 1}, 1920, 1080, {1904, 1064, 16, 16}},  // at the corner: left and up
      {{1910, 0, 10, 40}, 1920, 1080, {1904, 0, 16, 40}},
      {{0, 5, 16, 15}, 1920, 1080, {0, 5, 16, 16}},
      {{3, 3, 40, 17}, 1920, 1080, {3, 3, 40, 17}},  // 16 and more stay as they are
      {{0, 0, 10, 12}, 10, 12, {0, 0, 10, 12}},      // a screen smaller than that
  };
  for (const Case& c : cases) {
    const image::Rect got = ws_grow_crop(c.crop, c.width, c.height);
    EXPECT_EQ(std::tuple(got.x, got.y, got.width, got.height),
              std::tuple(c.want.x, c.want.y, c.want.width, c.want.height))
        << c.crop.x << "," << c.crop.y << " " << c.crop.width << "x" << c.crop.height;
  }
}

TEST(WsH264Stream, EncodesQuietlyWithoutSubscribersAndRestartsWhenTurnedOnAgain) {
  test::StdoutCapture out;
  ChangingScreen screen;
  Stream stream;
  // The encoder's own schedule shows that frames are encoded: frames 1, 16 and 30 are logged.
  ASSERT_TRUE(eventually([&] {
    return out.text().find("[H264] Encoded frame 30: ") != std::string::npos;
  })) << out.text();
  EXPECT_EQ(out.text().find("[WS-H264] Frame"), std::string::npos) << out.text();

  stream.enabled->store(false);
  ASSERT_TRUE(eventually([&] {
    return out.text().find("[WS] Capturer released, waiting for system cleanup...\n") !=
           std::string::npos;
  }));
  const auto released = Clock::now();
  ASSERT_TRUE(
      eventually([&] { return out.text().find("[WS] Ready for restart\n") != std::string::npos; }));
  EXPECT_GE(Clock::now() - released, 2800ms);
  std::this_thread::sleep_for(300ms);  // off: no new session
  EXPECT_EQ(count_of(out.text(), "Capturer dimensions: "), 1u);

  FrameReceiver rx = stream.frames.subscribe();
  stream.enabled->store(true);
  const std::vector<Bytes> aus = collect(rx, 1);
  ASSERT_EQ(aus.size(), 1u);
  const test::Decoded d = test::decode_h264(aus[0]);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.yuv.size(), 1920u * 1080u * 3 / 2);
  ASSERT_TRUE(
      eventually([&] { return out.text().find("[WS-H264] Frame 1 sent") != std::string::npos; }));
  const std::string log = out.text();
  EXPECT_EQ(count_of(log, "Capturer dimensions: 1920x1080\n"), 2u) << log;
  EXPECT_EQ(count_of(log, "[WS-H264] Encoder created: 1920x1080\n"), 2u);
  EXPECT_EQ(count_of(log, "Screen capture ready: 1920x1080, stride: 7680\n"), 2u);
  EXPECT_EQ(count_of(log, "[WS-H264] Frame 1 sent, 1 receivers, "), 1u);
  EXPECT_LT(log.find("[WS] Ready for restart\n"), log.rfind("Capturer dimensions: "));
}

}  // namespace
}  // namespace quillon
