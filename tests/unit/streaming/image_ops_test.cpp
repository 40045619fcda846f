// The streams' image operations against direct floating-point forms of what they stand for, and
// the WebSocket stream's frame against the literal sequence: whole screen to RGBA, crop, resize,
// back to BGRA, then I420.
#include "streaming/image_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

#include "streaming/capture_crop.h"
#include "streaming/h264_picture.h"
#include "streaming/image_kernels.h"
#include "streaming/ws_h264_stream.h"

namespace quillon::image {
namespace {

// Each byte keeps only the low 8 bits of an mt19937 draw. Every test seeds its own generator, so a
// failure repeats on rerun.
std::vector<std::uint8_t> random_bytes(size_t n, std::mt19937& rng) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// The formula evaluated as written, in single precision; `px(x, y)` gives B, G, R, A bytes.
template <class Px>
I420Image float_i420(std::uint32_t w, std::uint32_t h, Px px) {
  // reset sizes the chroma planes to (w/2) by (h/2), so w and h are expected to be even.
  I420Image out;
  out.reset(w, h);
  // lim truncates after clamping, so 16.9 gives 16. An integer kernel must truncate the same way
  // to match byte for byte.
  auto lim = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = px(x, y);
      // Every coefficient is a multiple of 1/256 (66, 129 and 25 over 256), so a fixed-point form
      // with those numerators can agree exactly. p[2] is R and p[0] is B because pixels are BGRA.
      out.y()[y * w + x] = lim(0.2578125f * p[2] + 0.50390625f * p[1] + 0.09765625f * p[0] + 16.0f);
    }
  for (std::uint32_t y = 0; y < h / 2; ++y)
    for (std::uint32_t x = 0; x < w / 2; ++x) {
      float s[3] = {0, 0, 0};
      for (std::uint32_t dy = 0; dy < 2; ++dy)
        for (std::uint32_t dx = 0; dx < 2; ++dx)
          for (int c = 0; c < 3; ++c) s[c] += px(2 * x + dx, 2 * y + dy)[c];
      // Chroma uses the 2x2 block's average of each channel, kept in float and not rounded before
      // the formula. s[0] sums B and s[2] sums R.
      const float b = s[0] * 0.25f, g = s[1] * 0.25f, r = s[2] * 0.25f;
      // Again multiples of 1/256: -38, -74 and 112 for U; 112, -94 and -18 for V.
      out.u()[y * (w / 2) + x] = lim(-0.1484375f * r - 0.2890625f * g + 0.4375f * b + 128.0f);
      out.v()[y * (w / 2) + x] = lim(0.4375f * r - 0.3671875f * g - 0.0703125f * b + 128.0f);
    }
  return out;
}

// The triangle filter as defined in image_ops.h, straightforwardly in float: per axis the tent
// of radius max(scale, 1) around (i + 0.5) * scale - 0.5, normalised, edge pixels repeated;
// horizontal then vertical with a float intermediate, rounded once at the end. Channel-blind.
std::vector<std::uint8_t> float_triangle(const std::uint8_t* src, std::uint32_t sw,
                                         std::uint32_t sh, size_t pitch, std::uint32_t dw,
                                         std::uint32_t dh) {
  auto taps = [](std::uint32_t n, std::uint32_t m, std::uint32_t i,
                 std::vector<std::pair<int, float>>& out) {
    out.clear();
    const float scale = static_cast<float>(n) / static_cast<float>(m);
    const float radius = std::max(scale, 1.0f);
    // Example, upscaling 1 to 2: scale 0.5 and radius 1. For i = 0 the centre c is -0.25, so j =
    // -1 gets 0.25 and j = 0 gets 0.75. Both clamp to pixel 0, and the output copies the input.
    const float c = (static_cast<float>(i) + 0.5f) * scale - 0.5f;
    float sum = 0;
    for (int j = static_cast<int>(std::floor(c - radius));
         j <= static_cast<int>(std::ceil(c + radius)); ++j) {
      const float w = 1.0f - std::abs(static_cast<float>(j) - c) / radius;
      if (w <= 0) continue;
      // Clamping folds taps beyond an edge onto the edge pixel, so one index can appear in several
      // entries, each summed on its own.
      out.emplace_back(std::clamp(j, 0, static_cast<int>(n) - 1), w);
      sum += w;
    }
    // After normalising, the weights sum to 1, so a flat picture stays flat.
    for (auto& t : out) t.second /= sum;
  };
  // Horizontally filtered rows, dw wide and sh tall, kept in float so rounding happens only once,
  // at the final store.
  std::vector<float> mid(static_cast<size_t>(dw) * sh * 4);
  std::vector<std::pair<int, float>> t;
  for (std::uint32_t x = 0; x < dw; ++x) {
    taps(sw, dw, x, t);
    for (std::uint32_t y = 0; y < sh; ++y)
      for (int c = 0; c < 4; ++c) {
        float acc = 0;
        for (auto [j, w] : t) acc += w * src[y * pitch + static_cast<size_t>(j) * 4 + c];
        mid[(static_cast<size_t>(y) * dw + x) * 4 + c] = acc;
      }
  }
  std::vector<std::uint8_t> out(static_cast<size_t>(dw) * dh * 4);
  for (std::uint32_t y = 0; y < dh; ++y) {
    taps(sh, dh, y, t);
    for (std::uint32_t x = 0; x < dw; ++x)
      for (int c = 0; c < 4; ++c) {
        float acc = 0;
        for (auto [j, w] : t) acc += w * mid[(static_cast<size_t>(j) * dw + x) * 4 + c];
        out[(static_cast<size_t>(y) * dw + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(std::round(acc), 0.0f, 255.0f));
      }
  }
  return out;
}

// The loop runs over a's length, so a and b are expected to be the same size.
int max_diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

TEST(ImageOps, I420EqualsTheFloatFormulaExactly) {
  std::mt19937 rng(1);
  for (auto [w, h, pad] : {std::tuple{2u, 2u, 0u}, std::tuple{64u, 36u, 0u},
                           std::tuple{1920u, 1080u, 0u}, std::tuple{330u, 18u, 24u}}) {
    // The padding makes the pitch larger than w*4, so the converter must step rows by pitch and
    // ignore the bytes after each row.
    const size_t pitch = w * 4 + pad;
    auto bytes = random_bytes(pitch * h, rng);
    // Extremes as well as noise.
    for (size_t i = 0; i < 64 && i < bytes.size(); ++i) bytes[i] = (i / 4) % 2 ? 255 : 0;
    I420Image ours;
    bgra_to_i420(BgraView{bytes.data(), w, h, pitch}, ours);
    auto ref = float_i420(
        w, h, [&](std::uint32_t x, std::uint32_t y) { return &bytes[y * pitch + x * 4]; });
    EXPECT_EQ(ours.data, ref.data) << w << "x" << h;
  }
}

TEST(ImageOps, TriangleResizeStaysWithinOneLevelOfFloat) {
  std::mt19937 rng(2);
  struct Case {
    std::uint32_t sw, sh, dw, dh;
  };
  // The cases cover a one-pixel shrink, 1x1 to 2x2 upscaling, exact 4:1, an uneven ratio,
  // upscaling 7x5 and a tall narrow column.
  for (const Case& c : {Case{101, 75, 100, 74}, Case{1, 1, 2, 2}, Case{1920, 1080, 480, 270},
                        Case{333, 97, 82, 24}, Case{7, 5, 20, 14}, Case{3, 401, 2, 400}}) {
    const size_t pitch = c.sw * 4 + 8;
    auto bytes = random_bytes(pitch * c.sh, rng);
    BgraImage ours;
    TriangleResizer r;
    r.resize(BgraView{bytes.data(), c.sw, c.sh, pitch}, c.dw, c.dh, ours);
    auto ref = float_triangle(bytes.data(), c.sw, c.sh, pitch, c.dw, c.dh);
    // No byte may be more than 1 away from the float reference, and over 97% must match it
    // exactly.
    EXPECT_LE(max_diff(ours.pixels, ref), 1)
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    size_t same = 0;
    for (size_t i = 0; i < ref.size(); ++i) same += ours.pixels[i] == ref[i];
    EXPECT_GT(static_cast<double>(same) / static_cast<double>(ref.size()), 0.97);
  }
}

TEST(ImageOps, NearestHalvingTakesTheOddPixels) {
  std::mt19937 rng(3);
  auto bytes = random_bytes(8 * 6 * 4, rng);
  BgraImage out;
  // Pitch 32 is 8*4, so there is no padding. Output (x, y) must equal source (2x+1, 2y+1), the
  // second pixel of each pair.
  resize_nearest(BgraView{bytes.data(), 8, 6, 32}, 4, 3, out);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(out.pixels[(y * 4 + x) * 4 + c], bytes[(2 * y + 1) * 32 + (2 * x + 1) * 4 + c]);
}

// Noise, with runs of 0 and 255 so that the extremes of every sum are met too.
std::vector<std::uint8_t> test_picture(size_t n, std::mt19937& rng) {
  auto v = random_bytes(n, rng);
  // Every 997 bytes a 64-byte run is set, alternately to 0 (at 0, 1994, ...) and to 255 (at 997,
  // 2991, ...).
  for (size_t i = 0; i + 64 <= n; i += 997) std::fill_n(v.begin() + i, 64, (i / 997) % 2 ? 255 : 0);
  return v;
}

TEST(ImageOps, I420Avx2AgreesWithThePlainFormOnEveryByte) {
  // The fastest and general kernels must produce identical planes, not just close ones.
  if (!avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(5);
  // Every width remainder of the 32-pixel and 16-pixel steps, and whole screens.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> sizes;
  // Widths 2 to 132 step by 2 with heights 2, 4 or 6 (w % 6 is even) and padding of 0, 4 or 8
  // bytes. Each width remainder modulo 16 and 32 is met.
  for (std::uint32_t w = 2; w <= 132; w += 2) sizes.emplace_back(w, 2 + (w % 6), w % 3 * 4);
  sizes.emplace_back(1920, 1080, 0);
  sizes.emplace_back(1366, 768, 40);
  sizes.emplace_back(962, 542, 128);
  for (auto [w, h, pad] : sizes) {
    const size_t pitch = w * 4 + pad;
    const auto bytes = test_picture(pitch * h, rng);
    I420Image fast, plain;
    bgra_to_i420(BgraView{bytes.data(), w, h, pitch}, fast, Kernels::kFastest);
    bgra_to_i420(BgraView{bytes.data(), w, h, pitch}, plain, Kernels::kGeneral);
    ASSERT_EQ(fast.data, plain.data) << w << "x" << h;
  }
  // The luma row on its own takes any width, odd ones included.
  for (std::uint32_t w = 1; w <= 97; ++w) {
    // One row of w pixels, with no chroma pairing, so odd widths are allowed.
    const auto bytes = test_picture(w * 4, rng);
    std::vector<std::uint8_t> a(w), b(w);
    kernels::luma_row_avx2(bytes.data(), a.data(), w);
    kernels::luma_row(bytes.data(), b.data(), w);
    ASSERT_EQ(a, b) << w;
  }
}

// The tables that allow the cheaper forms, and only those.
TEST(ImageOps, FixedTapAndTwoTapTablesAreRecognised) {
  struct Case {
    std::uint32_t n, m;
    int factor;
    bool one_pixel;
  };
  // factor is 4 only for exact 4:1 and 2 only for exact 2:1, with 0 otherwise. one_pixel_shrink
  // holds where the output is exactly one less than the input (961 to 960, 3 to 2), and neither
  // holds for 1366 to 340, 1081 to 270 or 5 to 2.
  for (const Case& c :
       {Case{1920, 480, 4, false}, Case{1080, 270, 4, false}, Case{8, 2, 4, false},
        Case{4, 1, 4, false}, Case{4, 2, 2, false}, Case{960, 480, 2, false},
        Case{961, 960, 0, true}, Case{541, 540, 0, true}, Case{3, 2, 0, true},
        Case{1366, 340, 0, false}, Case{1081, 270, 0, false}, Case{5, 2, 0, false}}) {
    const auto t = TriangleResizer::taps_for(c.n, c.m);
    EXPECT_EQ(t.factor, c.factor) << c.n << " -> " << c.m;
    EXPECT_EQ(t.one_pixel_shrink, c.one_pixel) << c.n << " -> " << c.m;
  }
  // At 4:1 the inner taps are (1,3,5,7,7,5,3,1) * 512 and the edge folds 1 + 3 + 5 onto pixel 0.
  const auto t = TriangleResizer::taps_for(1920, 480);
  // Output 0 folds 1+3+5 onto pixel 0 (9*512 = 4608), followed by 7, 7, 5, 3, 1 times 512. All of
  // them sum to 32*512 = 16384.
  EXPECT_EQ(std::vector<std::int32_t>(t.weights.begin(), t.weights.begin() + 6),
            (std::vector<std::int32_t>{4608, 3584, 3584, 2560, 1536, 512}));
  // The last output's centre is 479.5*4 - 0.5 = 1917.5 with radius 4. The first non-zero tap is at
  // 1914 (weight 1 - 3.5/4). Taps past 1919 fold onto the edge.
  EXPECT_EQ(t.first[479], 1914u);
}

// The cheaper forms against the general one, byte for byte, where one or both axes allow them.
TEST(ImageOps, FastResizersEqualTheGeneralOne) {
  std::mt19937 rng(6);
  struct Case {
    std::uint32_t sw, sh, dw, dh;
  };
  for (const Case& c :
       {Case{1920, 1080, 480, 270}, Case{1920, 1081, 480, 270}, Case{1921, 1080, 480, 270},
        Case{8, 8, 2, 2}, Case{4, 4, 1, 1}, Case{12, 16, 3, 4}, Case{16, 8, 4, 4},
        Case{4, 12, 2, 3}, Case{961, 541, 960, 540}, Case{3, 3, 2, 2}, Case{101, 75, 100, 74},
        Case{1921, 1081, 1920, 1080}, Case{5, 4, 4, 2}, Case{1366, 768, 340, 192},
        Case{66, 30, 33, 15}, Case{960, 540, 480, 270}}) {
    // 36 bytes of padding per row, so the kernels must honour the pitch.
    const size_t pitch = c.sw * 4 + 36;
    // -1 keeps the noisy picture; 0 and 255 give flat pictures that push every weighted sum to its
    // lowest and highest value.
    for (int fill : {-1, 0, 255}) {
      auto bytes = test_picture(pitch * c.sh, rng);
      if (fill >= 0) std::fill(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(fill));
      BgraImage fast, general;
      TriangleResizer(Kernels::kFastest)
          .resize({bytes.data(), c.sw, c.sh, pitch}, c.dw, c.dh, fast);
      TriangleResizer(Kernels::kGeneral)
          .resize({bytes.data(), c.sw, c.sh, pitch}, c.dw, c.dh, general);
      ASSERT_EQ(fast.pixels, general.pixels)
          << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
  }
}

TEST(ImageOps, NearestHalvingEqualsTheIndexedForm) {
  std::mt19937 rng(7);
  struct Case {
    std::uint32_t sw, sh, dw, dh;
  };
  // The cases cover exact halving, odd sources, tiny pictures and a ratio that is not 2:1 (640 to
  // 400).
  for (const Case& c : {Case{1920, 1080, 960, 540}, Case{1921, 1081, 960, 540}, Case{3, 3, 1, 1},
                        Case{2, 7, 1, 3}, Case{999, 600, 499, 300}, Case{640, 480, 400, 240}}) {
    const size_t pitch = c.sw * 4 + 12;
    const auto bytes = test_picture(pitch * c.sh, rng);
    BgraImage fast, general;
    resize_nearest({bytes.data(), c.sw, c.sh, pitch}, c.dw, c.dh, fast, Kernels::kFastest);
    resize_nearest({bytes.data(), c.sw, c.sh, pitch}, c.dw, c.dh, general, Kernels::kGeneral);
    ASSERT_EQ(fast.pixels, general.pixels) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

// Redoing only what depends on the changed rows gives the picture a whole pass gives.
TEST(ImageOps, ChangedRowsGiveTheWholePassResult) {
  std::mt19937 rng(8);
  struct Case {
    std::uint32_t sw, sh, dw, dh;
  };
  // Spans are half-open row ranges [begin, end). They are applied one after another to the same
  // picture, so each span builds on the earlier changes.
  const RowSpan spans[] = {{0, 1}, {5, 6}, {0, 64}, {17, 40}, {63, 64}, {30, 31}};
  for (const Case& c : {Case{64, 64, 64, 64}, Case{64, 64, 16, 16}, Case{65, 64, 64, 64},
                        Case{64, 64, 20, 30}, Case{64, 64, 63, 63}}) {
    const size_t pitch = c.sw * 4 + 8;
    auto bytes = test_picture(pitch * c.sh, rng);
    const BgraView view{bytes.data(), c.sw, c.sh, pitch};
    TriangleResizer kept;
    BgraImage resized;
    kept.resize(view, c.dw, c.dh, resized);
    I420Image i420;
    bgra_to_i420(view, i420);
    for (const RowSpan& s : spans) {
      // Changing the rows in place means view, which points at bytes, sees the new content.
      for (std::uint32_t y = s.begin; y < s.end; ++y)
        for (std::uint32_t x = 0; x < c.sw * 4; ++x)
          bytes[y * pitch + x] = static_cast<std::uint8_t>(rng());
      // resize_rows redoes only the output rows that the changed source rows reach, and it must
      // report a non-empty output span. The kept picture is then compared with a fresh whole
      // resize.
      const RowSpan out = kept.resize_rows(view, c.dw, c.dh, resized, s);
      EXPECT_LT(out.begin, out.end);
      BgraImage whole;
      TriangleResizer().resize(view, c.dw, c.dh, whole);
      ASSERT_EQ(resized.pixels, whole.pixels) << c.sw << "x" << c.sh << " -> " << c.dw << "x"
                                              << c.dh << " rows " << s.begin << "-" << s.end;
      // The I420 row update is checked only for even source widths.
      if (c.sw % 2 == 0) {
        bgra_to_i420_rows(view, i420, s);
        I420Image fresh;
        bgra_to_i420(view, fresh);
        ASSERT_EQ(i420.data, fresh.data) << "rows " << s.begin << "-" << s.end;
      }
    }
  }
}

// The frame the stream gives the encoder, against the literal steps on random screens and regions.
TEST(WsFrame, MatchesTheLiteralSequence) {
  std::mt19937 rng(4);
  const std::uint32_t W = 1366, H = 768;
  const size_t P = platform::capture_row_pitch(W);
  // nullopt stands for no region.
  std::vector<std::optional<CaptureRegion>> regions = {std::nullopt};
  auto region = [](int x, int y, int w, int h) {
    CaptureRegion r;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return std::optional(r);
  };
  // The fixed regions are one starting off-screen, one inside, one with odd sides, one running
  // past the bottom-right corner, 1x1, zero width and negative x. Six random regions follow.
  for (auto r : {region(3000, 0, 100, 100), region(10, 20, 400, 300), region(11, 3, 101, 75),
                 region(1300, 700, 100, 100), region(5, 5, 1, 1), region(0, 0, 0, 10),
                 region(-5, 0, 10, 10)})
    regions.push_back(r);
  for (int i = 0; i < 6; ++i)
    regions.push_back(region(static_cast<int>(rng() % W), static_cast<int>(rng() % H),
                             static_cast<int>(rng() % 700), static_cast<int>(rng() % 500)));
  WsFrameBuilder builder;
  for (const auto& reg : regions) {
    auto screen = random_bytes(P * H, rng);
    // Literal: whole screen to RGBA (bytes 2, 1, 0, 3), crop, resize, swap back, I420.
    std::vector<std::uint8_t> rgba(static_cast<size_t>(W) * H * 4);
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x)
        for (int c = 0; c < 4; ++c)
          rgba[(static_cast<size_t>(y) * W + x) * 4 + c] =
              screen[y * P + x * 4 + (c == 3 ? 3 : 2 - c)];
    const Rect crop = ws_crop_rect(reg, W, H);
    // Per CropTable below, odd sides drop by one (101 to 100) except 1, which grows to 2.
    const std::uint32_t ew = ws_even_side(crop.width), eh = ws_even_side(crop.height);
    std::vector<std::uint8_t> resized;
    const std::uint8_t* cropped = rgba.data() + (static_cast<size_t>(crop.y) * W + crop.x) * 4;
    // When both sides are already even, rows are copied with no filtering; otherwise the crop is
    // triangle-filtered to the even sides.
    if (ew == crop.width && eh == crop.height) {
      for (std::uint32_t y = 0; y < eh; ++y)
        resized.insert(resized.end(), cropped + static_cast<size_t>(y) * W * 4,
                       cropped + static_cast<size_t>(y) * W * 4 + ew * 4);
    } else {
      resized =
          float_triangle(cropped, crop.width, crop.height, static_cast<size_t>(W) * 4, ew, eh);
    }
    // Swapping bytes 0 and 2 turns RGBA back into BGRA before conversion.
    for (size_t p = 0; p < resized.size(); p += 4) std::swap(resized[p], resized[p + 2]);
    auto literal = float_i420(ew, eh, [&](std::uint32_t x, std::uint32_t y) {
      return &resized[(static_cast<size_t>(y) * ew + x) * 4];
    });

    platform::FrameView frame{screen, W, H, P};
    const I420Image& ours = builder.build(frame, crop);
    ASSERT_EQ(ours.width, ew);
    ASSERT_EQ(ours.height, eh);
    // Without resizing the result must match exactly; after the triangle filter, within 1 per
    // byte.
    if (ew == crop.width && eh == crop.height)
      EXPECT_EQ(ours.data, literal.data)
          << crop.x << "," << crop.y << " " << crop.width << "x" << crop.height;
    else
      EXPECT_LE(max_diff(ours.data, literal.data), 1) << crop.width << "x" << crop.height;
  }
}

// Frames that say which rows the capturer read anew: a builder's kept pictures, redone only
// there, must equal a fresh build of the whole frame; a frame that does not follow the last one
// it saw (a missed frame, another crop) is built whole.
struct ChangedRowsStep {
  // crop is the region to build; rows [top, bottom) were read anew; skip counts frames the builder
  // never saw.
  Rect crop;
  std::uint32_t top, bottom;
  std::uint64_t skip;
};

template <class Builder, class Build>
void expect_changed_rows_give_the_whole_frame(std::initializer_list<ChangedRowsStep> steps,
                                              Build build) {
  std::mt19937 rng(9);
  const std::uint32_t W = 320, H = 200;
  const size_t P = platform::capture_row_pitch(W);
  auto screen = random_bytes(P * H, rng);
  Builder kept;
  // Frame numbers advance by 1 + skip, so a skip leaves a gap that tells the builder to rebuild
  // the whole frame.
  std::uint64_t number = 0;
  for (const ChangedRowsStep& st : steps) {
    for (std::uint32_t y = st.top; y < st.bottom; ++y)
      for (size_t b = 0; b < W * 4; ++b) screen[y * P + b] = static_cast<std::uint8_t>(rng());
    if (st.skip != 0) {
      // A frame the builder never saw changed other rows too.
      for (size_t b = 0; b < W * 4; ++b) screen[100 * P + b] = static_cast<std::uint8_t>(rng());
    }
    number += 1 + st.skip;
    // The builder under test gets the changed-row span and the frame number. The fresh builder
    // gets a view without them, so it builds everything.
    const platform::FrameView frame{screen, W, H, P, st.top, st.bottom, number};
    const I420Image& ours = build(kept, frame, st.crop);
    Builder fresh;
    // The reference frame is built by a new builder each step, so it shares no kept state with the
    // one under test.
    const I420Image& whole_frame = build(fresh, platform::FrameView{screen, W, H, P}, st.crop);
    ASSERT_EQ(ours.data, whole_frame.data)
        << "frame " << number << " rows " << st.top << "-" << st.bottom << " crop " << st.crop.width
        << "x" << st.crop.height;
  }
}

TEST(WsFrame, ChangedRowsGiveTheWholeFrame) {
  using Step = ChangedRowsStep;
  // Steps touch rows inside, outside and across the crop's edges (139 to 141 straddles the even
  // crop's last row, 139). They include a skipped frame, a switch from the even to the odd crop, a
  // repeated step, and the whole screen at its first and last rows.
  const Rect even{10, 20, 200, 120}, odd{11, 21, 201, 121}, whole{0, 0, 320, 200};
  expect_changed_rows_give_the_whole_frame<WsFrameBuilder>(
      {Step{even, 0, 200, 0}, Step{even, 30, 31, 0}, Step{even, 0, 5, 0}, Step{even, 139, 141, 0},
       Step{even, 50, 90, 1}, Step{odd, 60, 61, 0}, Step{odd, 60, 61, 0}, Step{odd, 21, 22, 0},
       Step{odd, 141, 142, 0}, Step{odd, 100, 180, 0}, Step{whole, 0, 1, 0},
       Step{whole, 199, 200, 0}, Step{whole, 77, 78, 0}},
      [](WsFrameBuilder& b, const platform::FrameView& f, const Rect& c) -> const I420Image& {
        return b.build(f, c);
      });
}

// The WebRTC path's pictures from the same builder: a quarter of the crop, or grown to 16.
TEST(WsFrame, ChangedRowsGiveTheWholeFrameAtTheWebRtcSides) {
  using Step = ChangedRowsStep;
  const Rect quarter{10, 20, 200, 120}, exact{8, 8, 64, 64}, whole{0, 0, 320, 200};
  const Rect grown{300, 150, 15, 40}, tiny{5, 190, 1, 1};
  // The steps change the first and last row of the exact crop (8 and 71), rows entirely above the
  // 1x1 crop (0 to 190), and the bottom rows 189 to 200 under the grown crop.
  expect_changed_rows_give_the_whole_frame<H264PictureBuilder>(
      {Step{quarter, 0, 200, 0}, Step{quarter, 30, 31, 0}, Step{quarter, 139, 141, 0},
       Step{quarter, 50, 90, 1}, Step{exact, 8, 9, 0}, Step{exact, 40, 72, 0},
       Step{exact, 71, 72, 0}, Step{whole, 0, 1, 0}, Step{whole, 199, 200, 0},
       Step{whole, 77, 78, 0}, Step{grown, 160, 161, 0}, Step{grown, 150, 151, 0},
       Step{grown, 189, 200, 0}, Step{tiny, 190, 191, 0}, Step{tiny, 0, 190, 0}},
      [](H264PictureBuilder& b, const platform::FrameView& f, const Rect& c) -> const I420Image& {
        return b.build(f, c, h264_picture_side(c.width), h264_picture_side(c.height));
      });
}

TEST(WsFrame, CropTable) {
  auto region = [](int x, int y, int w, int h) {
    CaptureRegion r;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return std::optional(r);
  };
  struct Case {
    std::optional<CaptureRegion> r;
    Rect crop;
    std::uint32_t ew, eh;
  };
  // The table covers: no region, meaning the whole screen; an off-screen start, which also gives
  // the whole screen; clipping at the corner to 20x80; odd sides evened down to 100x74; a 1x1 crop
  // evened up to 2x2; and zero width, which gives the whole screen.
  for (const Case& c : {Case{std::nullopt, {0, 0, 1920, 1080}, 1920, 1080},
                        Case{region(3000, 0, 100, 100), {0, 0, 1920, 1080}, 1920, 1080},
                        Case{region(1900, 1000, 100, 100), {1900, 1000, 20, 80}, 20, 80},
                        Case{region(0, 0, 101, 75), {0, 0, 101, 75}, 100, 74},
                        Case{region(7, 9, 1, 1), {7, 9, 1, 1}, 2, 2},
                        Case{region(5, 5, 0, 10), {0, 0, 1920, 1080}, 1920, 1080}}) {
    const Rect got = ws_crop_rect(c.r, 1920, 1080);
    EXPECT_EQ(got.x, c.crop.x);
    EXPECT_EQ(got.y, c.crop.y);
    EXPECT_EQ(got.width, c.crop.width);
    EXPECT_EQ(got.height, c.crop.height);
    EXPECT_EQ(ws_even_side(got.width), c.ew);
    EXPECT_EQ(ws_even_side(got.height), c.eh);
  }
}

}  // namespace
}  // namespace quillon::image
