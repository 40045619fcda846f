// The WebRTC frame path: crop, JPEG tiers and quality, frame packets, and the short cuts taken
// from the captured rows checked against the literal RGBA steps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/duration.h"
#include "streaming/encoding_mode.h"
#include "streaming/frame_packets.h"
#include "streaming/turbojpeg_encoder.h"
#include "streaming/webrtc_frame_encoder.h"
#include "support/h264_decode.h"
#include "support/stdout_capture.h"

namespace quillon {
namespace {

// A captured frame with padded rows: smooth gradients plus a little noise, so JPEG sizes are
// realistic and every byte lane differs.
struct TestFrame {
  // width and height are the visible pixels; pitch is the row stride in bytes, which can be larger
  // than width * 4.
  std::uint32_t width, height;
  // Rounds width * 4 up to a multiple of 128, so rows carry padding: for w = 1366, 5464 becomes
  // 5504, leaving 40 bytes of 0xEE after each row's last pixel that any reader stepping by width *
  // 4 instead of pitch would pick up.
  size_t pitch;
  std::vector<std::uint8_t> bytes;

  // noise is the largest value added to each byte lane; seed fixes the generator, so the same
  // arguments always give the same bytes, which the byte-for-byte JPEG comparisons below depend
  // on.
  TestFrame(std::uint32_t w, std::uint32_t h, int noise = 8, std::uint32_t seed = 1)
      : width(w), height(h), pitch((w * 4 + 127) & ~size_t{127}), bytes(pitch * h, 0xEE) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, noise);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = &bytes[y * pitch + x * 4];
        // Byte 0 ramps with x and byte 1 with y; the w ? w : 1 and h ? h : 1 guards avoid dividing
        // by zero. For example, w = 640 and x = 320 give 127 plus noise.
        p[0] = static_cast<std::uint8_t>((x * 255 / (w ? w : 1) + d(rng)) & 0xFF);
        p[1] = static_cast<std::uint8_t>((y * 255 / (h ? h : 1) + d(rng)) & 0xFF);
        // Byte 2 climbs diagonally and wraps through & 0xFF, so the three colour lanes never hold
        // the same value pattern.
        p[2] = static_cast<std::uint8_t>(((x + y) * 3 + d(rng)) & 0xFF);
        p[3] = static_cast<std::uint8_t>(x & 0xFF);  // a capture's alpha byte is not 255
      }
    }
  }
  // Passes pitch along so consumers step rows by the padded stride rather than by width * 4.
  platform::FrameView view() const { return {bytes, width, height, pitch}; }
};

// The literal JPEG steps: RGBA picture of the crop (alpha 255), nearest-neighbour halving by
// floor((i + 0.5) * n / m), JPEG from the RGBA picture.
std::vector<std::uint8_t> literal_jpeg(const TestFrame& f, image::Rect c, bool half, int quality) {
  // The picture is packed with a stride of c.width * 4 and no padding, unlike the source frame.
  std::vector<std::uint8_t> rgba(static_cast<size_t>(c.width) * c.height * 4);
  for (std::uint32_t j = 0; j < c.height; ++j) {
    for (std::uint32_t i = 0; i < c.width; ++i) {
      // Source offsets use the frame's padded pitch plus the crop origin; the destination uses the
      // packed crop width.
      const std::uint8_t* s = &f.bytes[f.pitch * (c.y + j) + 4 * (c.x + i)];
      std::uint8_t* d = &rgba[(static_cast<size_t>(j) * c.width + i) * 4];
      // Reorders the captured B, G, R bytes into R, G, B and forces alpha to 255, discarding the
      // capture's alpha lane.
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
    }
  }
  // w and h follow the picture handed to the encoder, so they change only when halving happens.
  std::uint32_t w = c.width, h = c.height;
  if (half) {
    // Halving floors each side, and max(…, 1) keeps a one-pixel side from becoming zero; 801 x 601
    // becomes 400 x 300.
    const std::uint32_t hw = std::max(c.width / 2, 1u), hh = std::max(c.height / 2, 1u);
    std::vector<std::uint8_t> out(static_cast<size_t>(hw) * hh * 4);
    for (std::uint32_t j = 0; j < hh; ++j) {
      // Samples the source row nearest each output row's centre. With 601 rows mapped to 300, j =
      // 0 reads row 2 (0.5 * 601 / 300 is about 1.0017, which floors to 1 — row 1), and j = 299
      // reads 179999.5 / 300, about 599.998, which floors to row 599, so the index stays inside
      // the crop.
      const auto sj = static_cast<std::uint32_t>((j + 0.5) * c.height / hh);
      for (std::uint32_t i = 0; i < hw; ++i) {
        const auto si = static_cast<std::uint32_t>((i + 0.5) * c.width / hw);
        for (int k = 0; k < 4; ++k) {
          out[(static_cast<size_t>(j) * hw + i) * 4 + k] =
              rgba[(static_cast<size_t>(sj) * c.width + si) * 4 + k];
        }
      }
    }
    // Replaces the full-size picture, so the encode below sees the halved one with its own w and
    // h.
    rgba = std::move(out);
    w = hw, h = hh;
  }
  JpegEncoder enc;
  // The stride is w * 4 because the picture is packed; kRgbx matches the R, G, B, 255 layout built
  // above.
  auto jpeg = enc.encode(rgba.data(), w, h, static_cast<size_t>(w) * 4, PixelOrder::kRgbx, quality);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a void function and this one
  // returns the JPEG bytes.
  EXPECT_TRUE(jpeg.ok());
  return {jpeg->begin(), jpeg->end()};
}

// The cases sit on both sides of each threshold: up to 150,000 pixels is XSmall at 80, up to
// 300,000 is Small at 65, up to 600,000 is Medium at 70 and halved, and above that is Large at 65
// and halved. 2,073,600 is 1920 x 1080.
TEST(WebRtcFrame, JpegTiersByPixelCount) {
  struct Case {
    std::uint64_t pixels;
    JpegTier tier;
    bool half;
    int quality;
  } cases[] = {
      {1, JpegTier::kXSmall, false, 80},      {150'000, JpegTier::kXSmall, false, 80},
      {150'001, JpegTier::kSmall, false, 65}, {300'000, JpegTier::kSmall, false, 65},
      {300'001, JpegTier::kMedium, true, 70}, {600'000, JpegTier::kMedium, true, 70},
      {600'001, JpegTier::kLarge, true, 65},  {2'073'600, JpegTier::kLarge, true, 65},
  };
  for (const Case& c : cases) {
    const JpegTierChoice got = jpeg_tier(c.pixels);
    // Streaming the pixel count names the failing case in the message.
    EXPECT_EQ(got.tier, c.tier) << c.pixels;
    EXPECT_EQ(got.half, c.half) << c.pixels;
    EXPECT_EQ(got.quality, c.quality) << c.pixels;
  }
}

// The screen is 1920 x 1080. A region starting past the screen collapses to the last pixel at 1 x
// 1. A region running over the edge is trimmed: 1900 + 100 leaves 20 columns, and 1000 + 100
// leaves 80 rows. A zero width passes through unchanged, and x = -1 is taken as a huge unsigned
// value, so it lands on column 1919.
TEST(WebRtcFrame, CropClampsTheRegionOntoTheScreen) {
  auto region = [](std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    CaptureRegion r;
    r.x = x, r.y = y, r.width = w, r.height = h;
    return std::optional<CaptureRegion>(r);
  };
  struct Case {
    std::optional<CaptureRegion> region;
    image::Rect want;
  } cases[] = {
      {std::nullopt, {0, 0, 1920, 1080}},
      {region(5000, 5000, 100, 100), {1919, 1079, 1, 1}},
      {region(1900, 1000, 100, 100), {1900, 1000, 20, 80}},
      {region(10, 20, 0, 50), {10, 20, 0, 50}},
      {region(-1, 0, 50, 50), {1919, 0, 1, 50}},  // read as unsigned: far right
      {region(100, 100, 400, 300), {100, 100, 400, 300}},
  };
  for (const Case& c : cases) {
    // Passing no region gives the whole screen, as the first case shows.
    const image::Rect r = webrtc_crop_rect(c.region, 1920, 1080);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.width, c.want.width);
    EXPECT_EQ(r.height, c.want.height);
  }
}

// h264_quarter_side divides by four and rounds down to an even number, never going below 2: 1366 /
// 4 = 341 gives 340, 27 gives 6, and 15, 1 and 0 all give 2.
TEST(WebRtcFrame, QuarterSides) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {1920, 480}, {1080, 270}, {1366, 340}, {12, 2}, {1, 2}, {0, 2}, {15, 2}, {16, 4}, {27, 6}};
  for (auto [side, want] : cases) EXPECT_EQ(h264_quarter_side(side), want) << side;
  // The picture's side: never under the 16 that the encoder takes.
  const std::pair<std::uint32_t, std::uint32_t> pictures[] = {
      {1920, 480}, {1366, 340}, {72, 18}, {66, 16}, {64, 16}, {40, 16}, {15, 16}, {1, 16}};
  // h264_picture_side is the quarter side raised to at least 16: 66 / 4 = 16 stays 16, while 40
  // gives 10 and is lifted to 16.
  for (auto [side, want] : pictures) EXPECT_EQ(h264_picture_side(side), want) << side;
}

// Crops whose quarter would be under 16 pixels are sent at 16 on that side: decodable pictures of
// the crop's colour, with no line per frame beyond the usual schedule.
TEST(WebRtcFrame, SmallCropsAreSentAtSixteen) {
  // A solid-colour frame with an unpadded pitch, so every crop decodes to one luma value.
  constexpr std::uint32_t W = 320, H = 200;
  const size_t pitch = W * 4;
  std::vector<std::uint8_t> bytes(pitch * H);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    bytes[i] = 40, bytes[i + 1] = 160, bytes[i + 2] = 200, bytes[i + 3] = 0;  // B, G, R, A
  }
  const platform::FrameView frame{bytes, W, H, pitch};
  // BT.601 studio-range luma (66/256, 129/256, 25/256, plus 16) for R = 200, G = 160, B = 40:
  // 51.5625 + 80.625 + 3.90625 + 16 is about 152.09, truncated to 152.
  const int luma = static_cast<int>(0.2578125 * 200 + 0.50390625 * 160 + 0.09765625 * 40 + 16);
  // width and height are the expected decoded picture size. The crop 15 x 200 has quarters of 2
  // and 50, so only its width is lifted, giving 16 x 50.
  struct Case {
    image::Rect crop;
    std::uint32_t width, height;
  } cases[] = {
      {{319, 199, 1, 1}, 16, 16},
      {{10, 10, 15, 40}, 16, 16},
      {{50, 60, 40, 40}, 16, 16},
      {{0, 0, 15, 200}, 16, 50},
  };
  // One encoder serves every case, so each crop size is a size change on the same shared encoder.
  SharedH264Encoder h264;
  WebRtcFrameEncoder encoder(h264);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.crop.width << "x" << c.crop.height);
    h264.request_keyframe();  // an intra frame, which decodes alone
    test::StdoutCapture out_capture;
    test::StderrCapture err_capture;
    // The first frame is numbered 20; the 30 below are 21 to 50, making 31 frames per case.
    auto packets = encoder.encode_h264(frame, c.crop, 20);
    std::vector<std::optional<std::vector<FramePacket>>> more;
    for (std::uint64_t n = 21; n < 51; ++n) more.push_back(encoder.encode_h264(frame, c.crop, n));
    const std::string out = out_capture.stop();
    const std::string err = err_capture.stop();  // OpenH264 warns of its own at start
    // Only lines carrying the code's own "[H264]" tag count as errors here.
    EXPECT_EQ(err.find("[H264]"), std::string::npos) << err;
    ASSERT_TRUE(packets.has_value());
    ASSERT_EQ(packets->size(), 1u);
    // 0x01 marks a whole, unfragmented H.264 frame, as the FramePackets test below checks.
    ASSERT_EQ((*packets)[0][0], 0x01);
    for (const auto& m : more) EXPECT_TRUE(m.has_value());
    // Strips the one-byte type header before handing the access unit to the decoder.
    const test::Decoded d = test::decode_h264({(*packets)[0].begin() + 1, (*packets)[0].end()});
    ASSERT_TRUE(d.ok) << d.error;
    // I420 output is a full luma plane plus two quarter-size chroma planes: 16 x 50 gives 800 * 3
    // / 2 = 1200 bytes.
    ASSERT_EQ(d.yuv.size(), static_cast<size_t>(c.width) * c.height * 3 / 2);
    // Only the luma plane is compared, within 3 of the expected value to allow for encoding loss.
    for (size_t i = 0; i < static_cast<size_t>(c.width) * c.height; ++i)
      ASSERT_NEAR(d.yuv[i], luma, 3) << i;
    // 31 frames: the encoder's intra frames every 15, its own log lines, nothing per frame.
    size_t forced = 0;
    for (size_t at = out.find("Forcing keyframe at frame"); at != std::string::npos;
         at = out.find("Forcing keyframe at frame", at + 1))
      ++forced;
    // A limit of three allows the periodic keyframe lines across 31 frames but fails if a line is
    // printed for every frame.
    EXPECT_LE(forced, 3u) << out;
  }
}

TEST(FramePackets, WholeFramesAndFragments) {
  // One byte more than the 15,360 that fit in a single whole-frame packet, so the full buffer has
  // to be split into two fragments.
  std::vector<std::uint8_t> au(15361);
  // Multiplying by 7 and truncating to a byte varies the content, so a misordered or shifted
  // reassembly fails the comparison.
  for (size_t i = 0; i < au.size(); ++i) au[i] = static_cast<std::uint8_t>(i * 7);

  // Exactly 15,360 bytes still fit in one packet: a 0x01 type byte followed by the payload, 15,361
  // bytes in all.
  auto one = h264_packets(std::span(au).first(15360), 0);
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].size(), 15361u);
  EXPECT_EQ((*one)[0][0], 0x01);
  EXPECT_TRUE(std::equal(au.begin(), au.begin() + 15360, (*one)[0].begin() + 1));

  auto two = h264_packets(au, 300);
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two->size(), 2u);
  // Fragment header: type 0x02, fragment index, fragment count, then the frame id as a big-endian
  // 16-bit value (300 = 0x012C).
  const std::vector<std::uint8_t> head0 = {0x02, 0, 2, 0x01, 0x2C};
  const std::vector<std::uint8_t> head1 = {0x02, 1, 2, 0x01, 0x2C};
  EXPECT_EQ(std::vector<std::uint8_t>((*two)[0].begin(), (*two)[0].begin() + 5), head0);
  EXPECT_EQ(std::vector<std::uint8_t>((*two)[1].begin(), (*two)[1].begin() + 5), head1);
  EXPECT_EQ((*two)[0].size(), 5u + 15360);
  EXPECT_EQ((*two)[1].size(), 5u + 1);
  std::vector<std::uint8_t> joined((*two)[0].begin() + 5, (*two)[0].end());
  joined.insert(joined.end(), (*two)[1].begin() + 5, (*two)[1].end());
  EXPECT_EQ(joined, au);

  // 65,541 modulo 65,536 is 5, so the id bytes are 0 and 5.
  auto wrapped = h264_packets(au, 65536 + 5);  // the id is frames_sent modulo 65,536
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ((*wrapped)[0][3], 0);
  EXPECT_EQ((*wrapped)[0][4], 5);

  // Empty input gives an empty list rather than an error.
  auto none = h264_packets({}, 3);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // 255 full fragments fill the one-byte count; one more byte would need a 256th fragment, which
  // is refused.
  std::vector<std::uint8_t> most(255 * kFragmentPayload);
  auto at_limit = h264_packets(most, 1);
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit->size(), 255u);
  EXPECT_EQ(at_limit->back()[2], 255);
  most.push_back(0);
  EXPECT_FALSE(h264_packets(most, 1).ok());

  // A JPEG goes as one packet with a 0x00 type byte and no fragment header.
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  EXPECT_EQ(jpeg_packet(jpeg), (std::vector<std::uint8_t>{0x00, 0xFF, 0xD8, 0xFF, 0xD9}));
}

// The JPEG path encodes from the captured rows (in place or halved from them) and must give the
// very bytes of the literal steps, at every tier.
TEST(WebRtcFrame, JpegFromCapturedRowsEqualsTheLiteralSteps) {
  // A width of 1366 gives a padded pitch (5504 against 5464), so crops must honour the stride.
  const TestFrame frame(1366, 768);
  // Pixel counts: 500 x 300 = 150,000 (XSmall), 501 x 300 = 150,300 (Small), 801 x 601 = 481,401
  // (Medium) and 1366 x 768 = 1,049,088 (Large).
  struct Case {
    image::Rect crop;
    bool half;
    int quality;
  } cases[] = {
      {{7, 9, 500, 300}, false, 80},  // XSmall
      {{3, 5, 501, 300}, false, 65},  // Small
      {{0, 0, 801, 601}, true, 70},   // Medium, odd sides
      {{0, 0, 1366, 768}, true, 65},  // Large, the whole frame
  };
  SharedH264Encoder h264;
  WebRtcFrameEncoder encoder(h264);
  for (const Case& c : cases) {
    test::StdoutCapture capture;
    // Frame number 0 is early enough for the "Sending frame" line checked below.
    auto packets = encoder.encode_jpeg(frame.view(), c.crop, 0);
    const std::string out = capture.stop();
    ASSERT_TRUE(packets.has_value());
    ASSERT_EQ(packets->size(), 1u);
    const FramePacket& p = (*packets)[0];
    ASSERT_EQ(p[0], 0x00);
    // The bytes match only if the path uses the same quality, halving rule and encoder as
    // literal_jpeg.
    const std::vector<std::uint8_t> want = literal_jpeg(frame, c.crop, c.half, c.quality);
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 1, p.end()), want)
        << c.crop.width << "x" << c.crop.height;
    EXPECT_NE(out.find("Sending frame: crop=" + std::to_string(c.crop.width)), std::string::npos);
  }
}

TEST(WebRtcFrame, JpegQualityStepsDownToFit) {
  // Noise does not compress: 500 x 300 at 80 is far over 64,512 bytes.
  const TestFrame noisy(500, 300, 255, 7);
  SharedH264Encoder h264;
  WebRtcFrameEncoder encoder(h264);
  test::StdoutCapture first;
  auto packets = encoder.encode_jpeg(noisy.view(), {0, 0, 500, 300}, 0);
  const std::string out = first.stop();
  ASSERT_TRUE(packets.has_value());
  const FramePacket& p = (*packets)[0];
  // The size excludes the one-byte packet header.
  EXPECT_LE(p.size() - 1, kMaxJpegBytes);
  const size_t at = out.find("[WebRTC] Quality adjusted: 80% → ");
  ASSERT_NE(at, std::string::npos) << out;
  // std::stoi reads the digits after the arrow and stops at the first non-digit.
  const int q = std::stoi(out.substr(at + std::string("[WebRTC] Quality adjusted: 80% → ").size()));
  // Quality steps down from 80 in steps of 5.
  EXPECT_EQ(q % 5, 0);
  EXPECT_LT(q, 80);
  // Rebuilding at the reported quality reproduces the packet byte for byte, showing that nothing
  // else changed between attempts.
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 1, p.end()),
            literal_jpeg(noisy, {0, 0, 500, 300}, false, q));
  // One step higher would not have fitted.
  EXPECT_GT(literal_jpeg(noisy, {0, 0, 500, 300}, false, q + 5).size(), kMaxJpegBytes);

  // Past frame 4 nothing of this is printed.
  test::StdoutCapture later;
  ASSERT_TRUE(encoder.encode_jpeg(noisy.view(), {0, 0, 500, 300}, 5).has_value());
  EXPECT_EQ(later.stop(), "");
}

TEST(WebRtcFrame, JpegTooLargeEvenAtTenIsSkipped) {
  // Halved, a 4K frame of noise is still 1920 x 1080 of noise: too big even at 10.
  const TestFrame noisy(3840, 2160, 255, 3);
  SharedH264Encoder h264;
  WebRtcFrameEncoder encoder(h264);
  test::StderrCapture capture;
  // Frame 7 is past the early logging frames, yet the error is still written to stderr.
  auto packets = encoder.encode_jpeg(noisy.view(), {0, 0, 3840, 2160}, 7);
  const std::string err = capture.stop();
  // An oversized frame is dropped as nullopt rather than sent.
  EXPECT_FALSE(packets.has_value());
  EXPECT_NE(err.find("[WebRTC] Frame too large even at 10% quality ("), std::string::npos) << err;
  EXPECT_NE(err.find(" KB), skipping"), std::string::npos);
}

TEST(WebRtcFrame, EmptyCropAndShortData) {
  const TestFrame frame(64, 48);
  SharedH264Encoder h264;
  WebRtcFrameEncoder encoder(h264);
  // A zero-width crop, which neither path can encode.
  const image::Rect empty{10, 10, 0, 20};

  {
    test::StdoutCapture out;
    test::StderrCapture err;
    // The H.264 path returns nothing and stays silent on both streams, while the JPEG path reports
    // the bad crop on stderr.
    EXPECT_FALSE(encoder.encode_h264(frame.view(), empty, 0).has_value());
    EXPECT_EQ(err.stop(), "");
    EXPECT_EQ(out.stop(), "");
  }
  {
    test::StderrCapture err;
    EXPECT_FALSE(encoder.encode_jpeg(frame.view(), empty, 0).has_value());
    EXPECT_EQ(err.stop(), "[WebRTC] encode_frame: invalid crop size: 0x20\n");
  }

  platform::FrameView short_data = frame.view();
  // The only byte removed is padding after the last pixel, yet the JPEG path still needs the full
  // pitch * height and refuses.
  short_data.data = short_data.data.first(short_data.data.size() - 1);
  {
    test::StderrCapture err;
    EXPECT_FALSE(encoder.encode_jpeg(short_data, {0, 0, 64, 48}, 0).has_value());
    EXPECT_EQ(err.stop(),
              "[WebRTC] encode_frame: buffer too small: " + std::to_string(frame.pitch * 48 - 1) +
                  " < " + std::to_string(frame.pitch * 48) + "\n");
  }
  // The H.264 path drops a crop whose last pixel is not all there, silently.
  short_data.data = short_data.data.first(frame.pitch * 47 + 63 * 4 + 3);
  test::StderrCapture err;
  // pitch * 47 + 63 * 4 + 3 bytes stops one byte short of the last pixel's fourth byte.
  EXPECT_FALSE(encoder.encode_h264(short_data, {0, 0, 64, 48}, 0).has_value());
  EXPECT_EQ(err.stop(), "");
}

// The triangle filter treats each byte lane alike: resizing the BGRA crop equals the literal
// RGBA crop, resized, with bytes 0 and 2 swapped back.
TEST(WebRtcFrame, QuarterPictureFromBgraEqualsTheRgbaRoundTrip) {
  // A 333 x 201 frame with a 300 x 180 crop; the quarter sides are 74 x 44.
  const TestFrame frame(333, 201);
  const image::Rect c{5, 7, 300, 180};
  std::vector<std::uint8_t> rgba(static_cast<size_t>(c.width) * c.height * 4);
  for (std::uint32_t j = 0; j < c.height; ++j) {
    for (std::uint32_t i = 0; i < c.width; ++i) {
      const std::uint8_t* s = &frame.bytes[frame.pitch * (c.y + j) + 4 * (c.x + i)];
      std::uint8_t* d = &rgba[(static_cast<size_t>(j) * c.width + i) * 4];
      // Unlike literal_jpeg, alpha is kept here so all four lanes go through the filter.
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
    }
  }
  // Two separate resizers, so no state left by one call can affect the other.
  image::TriangleResizer a, b;
  image::BgraImage from_bgra, from_rgba;
  // The crop is taken from the padded frame using its pitch.
  a.resize(image::crop({frame.bytes.data(), frame.width, frame.height, frame.pitch}, c),
           h264_quarter_side(c.width), h264_quarter_side(c.height), from_bgra);
  b.resize({rgba.data(), c.width, c.height, static_cast<size_t>(c.width) * 4},
           h264_quarter_side(c.width), h264_quarter_side(c.height), from_rgba);
  // Swapping bytes 0 and 2 returns the RGBA result to BGRA order for the comparison.
  for (size_t i = 0; i < from_rgba.pixels.size(); i += 4)
    std::swap(from_rgba.pixels[i], from_rgba.pixels[i + 2]);
  EXPECT_EQ(from_bgra.pixels, from_rgba.pixels);
}

TEST(WebRtcFrame, H264FramesThroughTheSharedEncoder) {
  const TestFrame frame(640, 360);
  SharedH264Encoder h264;
  WebRtcFrameEncoder encoder(h264);
  // The request is made before the first frame; the check below shows the encode consumed it.
  h264.request_keyframe();
  test::StdoutCapture first_capture;
  // 640 x 360 becomes 160 x 90 at quarter scale.
  auto first = encoder.encode_h264(frame.view(), {0, 0, 640, 360}, 0);
  const std::string out = first_capture.stop();
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->empty());
  EXPECT_FALSE(h264.keyframe_requested());
  EXPECT_NE(out.find("[H264] Window 640x360 → 1/4 scale → 160x90\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[H264] Forcing keyframe (Data Channel opened)\n"), std::string::npos);
  EXPECT_NE(out.find("[H264] Encoded frame 0: "), std::string::npos);
  EXPECT_EQ((*first)[0][0], 0x01);
  {
    // The block ends Held before the next encode, which goes through the same SharedH264Encoder.
    SharedH264Encoder::Held held = h264.lock();
    ASSERT_TRUE(held.encoder());
    EXPECT_EQ(held.encoder()->width(), 160u);
  }
  // Another size goes through the same encoder, which follows the size itself.
  test::StdoutCapture second_capture;
  // 320 x 200 quarters to 80 x 50, so the shared encoder's width changes to 80.
  auto second = encoder.encode_h264(frame.view(), {0, 0, 320, 200}, 12);
  second_capture.stop();
  ASSERT_TRUE(second.has_value());
  SharedH264Encoder::Held held = h264.lock();
  EXPECT_EQ(held.encoder()->width(), 80u);
}

TEST(WebRtcFrame, EncodingModeLine) {
  EncodingMode mode;
  EXPECT_TRUE(mode.is_h264());
  test::StdoutCapture capture;
  // Each set prints a line, and the capture begins after construction.
  mode.set(false);
  EXPECT_FALSE(mode.is_h264());
  mode.set(true);
  EXPECT_TRUE(mode.is_h264());
  EXPECT_EQ(capture.stop(),
            "[WebRTC] Encoding mode set to: JPEG\n[WebRTC] Encoding mode set to: H.264\n");
}

// The largest fitting unit is used, with decimals only as far as needed: 1,500 ns prints as 1.5µs,
// and every digit is kept in 1.000000001s.
TEST(DurationText, UnitsAndDigits) {
  using std::chrono::nanoseconds;
  const std::pair<long long, const char*> cases[] = {{0, "0ns"},
                                                     {999, "999ns"},
                                                     {1'000, "1µs"},
                                                     {1'500, "1.5µs"},
                                                     {33'000'000, "33ms"},
                                                     {1'234'567, "1.234567ms"},
                                                     {2'500'000'000, "2.5s"},
                                                     {1'000'000'001, "1.000000001s"}};
  for (auto [ns, want] : cases) EXPECT_EQ(format_duration(nanoseconds(ns)), want);
}

}  // namespace
}  // namespace quillon
