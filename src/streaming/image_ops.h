// Image operations of the screen streams: crop as a view, triangle and nearest-neighbour
// resampling of BGRA pictures, and BGRA to I420 conversion with the streams' BT.601 formula.
//
// Everything works on BGRA (bytes B, G, R, A) with a row pitch, so a crop of a captured frame
// costs nothing and no picture is ever turned into RGBA and back. Functions are reentrant; a
// TriangleResizer keeps its weight tables and belongs to one thread at a time. Everything runs on
// the calling thread: handing rows to worker threads cost more CPU in wake-ups than it saved.
// Where a cheaper exact form exists (AVX2, fixed taps) it is used; Kernels::kGeneral keeps the
// general forms callable, which give the same bytes. Nothing here fails: sizes are checked by
// the callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillon::image {

struct BgraView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  size_t pitch = 0;  // bytes from one row to the next, at least width * 4
};

// A tightly packed BGRA picture (pitch width * 4).
struct BgraImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  void reset(std::uint32_t w, std::uint32_t h) {
    width = w;
    height = h;
    pixels.resize(static_cast<size_t>(w) * h * 4);
  }
  BgraView view() const { return {pixels.data(), width, height, static_cast<size_t>(width) * 4}; }
};

// Which form of a kernel to run: the fastest exact one for the processor and the sizes, or the
// general one (for tests and benchmarks that compare the two).
enum class Kernels { kFastest, kGeneral };

// Rows [begin, end) of a picture.
struct RowSpan {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

struct Rect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The part `r` of `src`; `r` must lie inside it.
inline BgraView crop(const BgraView& src, const Rect& r) {
  return {src.data + r.y * src.pitch + static_cast<size_t>(r.x) * 4, r.width, r.height, src.pitch};
}

// An I420 picture: the Y plane (width x height) followed by U and V (width/2 x height/2 each).
// Width and height are even.
struct I420Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> data;

  void reset(std::uint32_t w, std::uint32_t h) {
    width = w;
    height = h;
    data.resize(static_cast<size_t>(w) * h * 3 / 2);
  }
  std::uint8_t* y() { return data.data(); }
  std::uint8_t* u() { return data.data() + static_cast<size_t>(width) * height; }
  std::uint8_t* v() { return data.data() + static_cast<size_t>(width) * height * 5 / 4; }
  const std::uint8_t* y() const { return data.data(); }
  const std::uint8_t* u() const { return data.data() + static_cast<size_t>(width) * height; }
  const std::uint8_t* v() const {
    return data.data() + static_cast<size_t>(width) * height * 5 / 4;
  }
};

// BT.601 limited range, alpha ignored, in the exact integer form of the single-precision formula
//   Y = 0.2578125 R + 0.50390625 G + 0.09765625 B + 16
//   U = -0.1484375 R - 0.2890625 G + 0.4375 B + 128, V = 0.4375 R - 0.3671875 G - 0.0703125 B + 128
// with U and V from the average of each 2x2 block, each result truncated. The coefficients are
// multiples of 1/256 and the averages multiples of 1/4, so float evaluates every step exactly and
// the integer form below gives the same bytes. `src` width and height must be even.
void bgra_to_i420(const BgraView& src, I420Image& dst, Kernels kernels = Kernels::kFastest);

// The same for the rows `changed` of `src` only (widened to whole 2x2 blocks), into a `dst` that
// already holds the conversion of the same picture before those rows changed.
void bgra_to_i420_rows(const BgraView& src, I420Image& dst, RowSpan changed,
                       Kernels kernels = Kernels::kFastest);

// Whether the AVX2 forms run on this processor.
bool avx2_available();

// Resamples with a triangle (tent) filter: for an output pixel i of an axis scaled from n to m
// source pixels (scale s = n / m), the centre in source coordinates is (i + 0.5) s - 0.5, the
// tent's radius is max(s, 1) (support 1, widened by the shrink factor), weights are normalised to
// sum 1 and taps outside the picture take the edge pixel. Separable, fixed point (Q14 weights,
// intermediate with 7 fractional bits), within one level of the exact result. Equal sizes copy.
class TriangleResizer {
 public:
  explicit TriangleResizer(Kernels kernels = Kernels::kFastest) : kernels_(kernels) {}

  void resize(const BgraView& src, std::uint32_t width, std::uint32_t height, BgraImage& dst);

  // Rewrites only the output rows that depend on the source rows `changed`; `dst` must hold this
  // resize of the same picture before those rows changed. Returns the rows rewritten.
  RowSpan resize_rows(const BgraView& src, std::uint32_t width, std::uint32_t height,
                      BgraImage& dst, RowSpan changed);

  struct Taps {
    std::uint32_t n = 0, m = 0;
    std::vector<std::uint32_t> first;   // first source index of each output index
    std::vector<std::uint32_t> count;   // number of taps of each output index
    std::vector<std::uint32_t> offset;  // start of its weights in `weights`
    std::vector<std::int32_t> weights;  // Q14, each output's weights sum to 1 << 14
    // A shrink by exactly 2 or 4 (0 otherwise): every weight is a multiple of 1 << unit_log2,
    // `small` holds weights >> unit_log2.
    int factor = 0;
    int unit_log2 = 0;
    std::vector<std::uint16_t> small;
    // A one-pixel shrink: output i takes source i and i + 1. `two_tap` holds output i's two
    // weights (the second 0 where it has one tap) per byte lane k = 4i + c of a pixel, side by
    // side: [2k] for source i and [2k + 1] for source i + 1.
    bool one_pixel_shrink = false;
    std::vector<std::int16_t> two_tap;
  };
  // The table of one axis scaled from n to m pixels.
  static Taps taps_for(std::uint32_t n, std::uint32_t m);

 private:
  Kernels kernels_;
  Taps cols_, rows_;
  std::vector<std::uint16_t> mid_;
  std::vector<std::int32_t> acc_;
};

// Nearest-neighbour resampling: output pixel i of an axis scaled by s = n / m takes source pixel
// floor((i + 0.5) s), so halving (n = 2m or 2m + 1) takes the odd pixels.
void resize_nearest(const BgraView& src, std::uint32_t width, std::uint32_t height, BgraImage& dst,
                    Kernels kernels = Kernels::kFastest);

// Copies a view into a packed picture.
void copy(const BgraView& src, BgraImage& dst);

}  // namespace quillon::image
