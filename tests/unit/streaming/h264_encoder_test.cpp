/*
 * Exercises H264Encoder through its stdout log and by decoding its access units with a test
 * decoder. StdoutCapture collects the log, which tests match exactly or with regexes. solid builds
 * BGRA input and make unwraps a created encoder. The checks cover even-side alignment, black
 * padding of odd sides, the restart on a new size, the input length check, the keyframe and log
 * schedule, forced keyframes, and the resolution limit.
 */
#include "streaming/h264_encoder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/h264_decode.h"
#include "support/stdout_capture.h"

namespace quillon {
namespace {

// Four bytes per pixel, every channel set to v, so 255 gives opaque white and 0 gives black with
// zero alpha.
std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return std::vector<std::uint8_t>(static_cast<size_t>(w) * h * 4, v);
}

std::unique_ptr<H264Encoder> make(std::uint32_t w, std::uint32_t h) {
  auto e = H264Encoder::create(w, h);
  EXPECT_TRUE(e) << e.error();
  return std::move(*e);
}

// Odd sides round up to the next even value and 0 becomes 2: 1921 becomes 1922, 3 becomes 4, 0
// becomes 2. The creation log shows both the requested and the aligned size.
TEST(H264Encoder, AlignsSidesToEven) {
  struct Case {
    std::uint32_t w, h, aw, ah;
  };
  for (const Case& c : {Case{1921, 1081, 1922, 1082}, Case{0, 0, 2, 2}, Case{1, 1, 2, 2},
                        Case{3, 4, 4, 4}, Case{1919, 2, 1920, 2}}) {
    test::StdoutCapture out;
    auto e = make(c.w, c.h);
    EXPECT_EQ(e->width(), c.aw);
    EXPECT_EQ(e->height(), c.ah);
    EXPECT_EQ(e->frame_count(), 0u);
    EXPECT_EQ(out.stop(), fmt::format("[H264] Encoder created: {}x{} (aligned: {}x{})\n", c.w, c.h,
                                      c.aw, c.ah));
  }
}

TEST(H264Encoder, PadsOddSidesWithBlackAndRestartsOnANewSize) {
  test::StdoutCapture out;
  // Created at 1921x1081, so the first frame is encoded at the aligned 1922x1082.
  auto e = make(1921, 1081);
  auto white = solid(1921, 1081, 255);
  auto au = e->encode(white.data(), white.size(), 1921, 1081);
  ASSERT_TRUE(au) << au.error();
  auto frame = solid(1920, 1080, 255);
  // A different size restarts the encoder, so frame_count reads 1 after two encodes: the count
  // begins again at the new size.
  auto au2 = e->encode(frame.data(), frame.size(), 1920, 1080);
  ASSERT_TRUE(au2) << au2.error();
  const std::string log = out.stop();
  EXPECT_NE(log.find("[H264] Resolution changed: 1922x1082 -> 1920x1080\n"), std::string::npos);
  EXPECT_EQ(e->frame_count(), 1u);
  EXPECT_EQ(e->width(), 1920u);
  // Both sizes force an intra frame at their frame 0.
  const std::regex forced(R"(\[H264\] Forcing keyframe at frame 0\n)");
  EXPECT_EQ(
      std::distance(std::sregex_iterator(log.begin(), log.end(), forced), std::sregex_iterator()),
      2);

  auto d = test::decode_h264(*au);
  ASSERT_TRUE(d.ok) << d.error;
  // An I420 picture holds w*h luma bytes plus two quarter-size chroma planes, so its length is
  // w*h*3/2, here at the padded 1922x1082.
  ASSERT_EQ(d.yuv.size(), 1922u * 1082u * 3 / 2);
  // In video-range luma, white decodes near 235 and black near 16. Column 1921 and row 1081 lie
  // beyond the 1921x1081 input, so they hold the black padding.
  EXPECT_NEAR(d.yuv[1000 * 1922 + 1000], 235, 3);  // white inside
  EXPECT_NEAR(d.yuv[1000 * 1922 + 1921], 16, 8);   // the padded column
  EXPECT_NEAR(d.yuv[1081 * 1922 + 500], 16, 8);    // the padded row
  auto d2 = test::decode_h264(*au2);
  ASSERT_TRUE(d2.ok) << d2.error;
  EXPECT_EQ(d2.yuv.size(), 1920u * 1080u * 3 / 2);
}

TEST(H264Encoder, RefusesAFrameOfTheWrongLength) {
  test::StdoutCapture out;
  auto e = make(64, 48);
  auto f = solid(64, 48, 10);
  ASSERT_TRUE(e->encode(f.data(), f.size(), 64, 48));
  auto bad = e->encode(f.data(), f.size() - 1, 64, 48);
  ASSERT_FALSE(bad);
  // 64*48*4 = 12288 bytes are expected, and one byte short is refused with that arithmetic in the
  // message.
  EXPECT_EQ(bad.error(),
            "BGRA data size mismatch: expected 12288 bytes (64x48x4), got 12287 bytes");
  // The refused frame is not counted; only the first, good encode is.
  EXPECT_EQ(e->frame_count(), 1u);
}

TEST(H264Encoder, KeyframeAndLogScheduleAndEveryFrameDecodes) {
  test::StdoutCapture out;
  auto e = make(96, 64);
  std::mt19937 rng(7);
  std::vector<std::uint8_t> stream;
  for (int i = 0; i < 61; ++i) {
    auto f = solid(96, 64, 0);
    // A moving gradient with a little noise, like screen content (pure noise overflows
    // OpenH264's bit-stream buffer at this size).
    for (size_t p = 0; p < f.size(); ++p)
      f[p] = static_cast<std::uint8_t>((p / 4 % 96) * 2 + p / 384 + 3 * i + (rng() & 7));
    auto au = e->encode(f.data(), f.size(), 96, 64);
    ASSERT_TRUE(au) << au.error();
    // The log expectations below put forced keyframes at 0-based frames 0, 15, 30, 45 and 60, so
    // exactly the frames with i % 15 == 0 must decode on their own.
    if (i % 15 == 0) {  // an intra frame decodes alone
      auto d = test::decode_h264(*au);
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_EQ(d.yuv.size(), 96u * 64u * 3 / 2);
    }
    stream.insert(stream.end(), au->begin(), au->end());
  }
  const std::string log = out.stop();
  std::vector<int> logged, forced;
  std::vector<std::string> keyflags;
  std::smatch m;
  for (
      auto it = log.cbegin(); std::regex_search(
          it, log.cend(), m,
          std::regex(
              R"(\[H264\] Encoded frame (\d+): \d+ bytes \(keyframe: (true|false), NALs: \[([0-9, ]*)\]\))"));
      it = m.suffix().first) {
    logged.push_back(std::stoi(m[1]));
    keyflags.push_back(m[2]);
    // The first logged frame carries NAL types 7, 8 and 5 (sequence parameter set, picture
    // parameter set, IDR slice), so the stream opens self-contained.
    if (m[1] == "1") {
      EXPECT_EQ(m[3], "7, 8, 5");
    }
  }
  for (auto it = log.cbegin();
       std::regex_search(it, log.cend(), m, std::regex(R"(Forcing keyframe at frame (\d+))"));
       it = m.suffix().first)
    forced.push_back(std::stoi(m[1]));
  // Logged numbers are 1-based. Each forcing at 0-based 0, 15, 30, 45, 60 pairs with a keyframe
  // logged at 1, 16, 31, 46, 61. Frames 30 and 60 are also logged, as non-keyframes.
  EXPECT_EQ(logged, (std::vector<int>{1, 16, 30, 31, 46, 60, 61}));
  EXPECT_EQ(keyflags,
            (std::vector<std::string>{"true", "true", "false", "true", "true", "false", "true"}));
  EXPECT_EQ(forced, (std::vector<int>{0, 15, 30, 45, 60}));
  // The concatenated access units must decode as one stream into all 61 pictures.
  auto d = test::decode_h264(stream);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.yuv.size(), 61u * 96u * 64u * 3 / 2);
}

TEST(H264Encoder, ForcedKeyframeComesNextWithoutTouchingTheCount) {
  test::StdoutCapture out;
  auto e = make(64, 64);
  auto f = solid(64, 64, 90);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(e->encode(f.data(), f.size(), 64, 64));
  // force_keyframe leaves the frame count at 3 and affects only the next encode.
  e->force_keyframe();
  EXPECT_EQ(e->frame_count(), 3u);
  auto au = e->encode(f.data(), f.size(), 64, 64);
  ASSERT_TRUE(au);
  bool idr = false;
  // The bound i + 4 < size keeps the header byte at i + 3 in range. A match is a 00 00 01 start
  // code followed by a NAL whose low five bits are 5, an IDR slice.
  for (size_t i = 0; i + 4 < au->size(); ++i) {
    if ((*au)[i] == 0 && (*au)[i + 1] == 0 && (*au)[i + 2] == 1 && ((*au)[i + 3] & 0x1f) == 5)
      idr = true;
  }
  EXPECT_TRUE(idr);
}

TEST(H264Encoder, SizeLimit) {
  test::StdoutCapture out;
  {
    // 4096 is wider than the limit stated in the error, so creation succeeds but every encode
    // fails.
    auto e = make(4096, 2160);
    auto f = solid(4096, 2160, 0);
    for (int i = 0; i < 2; ++i) {  // refused on every attempt
      auto r = e->encode(f.data(), f.size(), 4096, 2160);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(),
                "Encode error: Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical");
    }
    EXPECT_EQ(e->frame_count(), 0u);
    // A frame that keeps failing is not counted, and its forcing line is not printed again.
    const std::string log = out.text();
    // find equal to rfind means the first and last occurrence coincide, so the forcing line
    // appears at most once despite two failed attempts.
    EXPECT_EQ(log.find("[H264] Forcing keyframe at frame 0\n"),
              log.rfind("[H264] Forcing keyframe at frame 0\n"))
        << log;
  }
  // Exactly at the limit, in either orientation, the encode succeeds.
  for (auto [w, h] : {std::pair{3840u, 2160u}, std::pair{2160u, 3840u}}) {
    auto e = make(w, h);
    auto f = solid(w, h, 0);
    auto r = e->encode(f.data(), f.size(), w, h);
    EXPECT_TRUE(r) << r.error();
  }
}

}  // namespace
}  // namespace quillon
