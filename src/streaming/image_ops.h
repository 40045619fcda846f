// Image operations of the screen streams: crop as a view, triangle and nearest-neighbour
// resampling of BGRA pictures, and BGRA to I420 conversion with the streams' BT.601 formula.
//
// Everything works on BGRA (bytes B, G, R, A) with a row pitch, so a crop of a captured frame
// costs nothing and no picture is ever turned into RGBA and back. Functions are reentrant; a
// TriangleResizer keeps its weight tables and belongs to one thread at a time. Row loops run in
// parallel (oneTBB) when the picture is big enough for that to pay. Nothing here fails: sizes
// are checked by the callers.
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
void bgra_to_i420(const BgraView& src, I420Image& dst);

// Resamples with a triangle (tent) filter: for an output pixel i of an axis scaled from n to m
// source pixels (scale s = n / m), the centre in source coordinates is (i + 0.5) s - 0.5, the
// tent's radius is max(s, 1) (support 1, widened by the shrink factor), weights are normalised to
// sum 1 and taps outside the picture take the edge pixel. Separable, fixed point (Q14 weights,
// intermediate with 7 fractional bits), within one level of the exact result. Equal sizes copy.
class TriangleResizer {
 public:
  void resize(const BgraView& src, std::uint32_t width, std::uint32_t height, BgraImage& dst);

  struct Taps {
    std::uint32_t n = 0, m = 0;
    std::vector<std::uint32_t> first;    // first source index of each output index
    std::vector<std::uint32_t> count;    // number of taps of each output index
    std::vector<std::uint32_t> offset;   // start of its weights in `weights`
    std::vector<std::int32_t> weights;   // Q14, each output's weights sum to 1 << 14
  };

 private:
  Taps cols_, rows_;
};

// Nearest-neighbour resampling: output pixel i of an axis scaled by s = n / m takes source pixel
// floor((i + 0.5) s), so halving takes the odd pixels.
void resize_nearest(const BgraView& src, std::uint32_t width, std::uint32_t height,
                    BgraImage& dst);

// Copies a view into a packed picture.
void copy(const BgraView& src, BgraImage& dst);

}  // namespace quillon::image
