#include "streaming/image_ops.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// The row kernels are built twice, for AVX2 and for the baseline, and picked when loaded. Not
// under ThreadSanitizer: the loader runs the picker before the sanitizer's runtime is set up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QUILLON_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define QUILLON_ROW_KERNEL
#endif

namespace quillon::image {
namespace {

// Below this many bytes of work a parallel loop costs more in wake-ups than it saves.
constexpr size_t kParallelBytes = 512 * 1024;

// Runs `rows(begin, end)` over [0, n): split into one part per processor when `parallel`.
// oneTBB's idle workers go to sleep on their own; OpenMP's spin between loops unless told
// otherwise through the environment before the program starts, which it cannot arrange itself.
// Under ThreadSanitizer the rows run on the caller: oneTBB's runtime is not built with the
// sanitizer, which then cannot see the hand-offs to and from its workers.
template <class F>
void for_rows(std::int64_t n, bool parallel, F&& rows) {
#if defined(__SANITIZE_THREAD__)
  parallel = false;
#endif
  if (!parallel || n < 2) {
    rows(std::int64_t{0}, n);
    return;
  }
  tbb::parallel_for(
      tbb::blocked_range<std::int64_t>(0, n),
      [&](const tbb::blocked_range<std::int64_t>& r) { rows(r.begin(), r.end()); },
      tbb::static_partitioner());
}

inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

QUILLON_ROW_KERNEL
void luma_row(const std::uint8_t* __restrict src, std::uint8_t* __restrict y, std::uint32_t w) {
  for (std::uint32_t i = 0; i < w; ++i) {
    const std::uint32_t p = load32(src + 4 * static_cast<size_t>(i));
    const std::uint32_t b = p & 0xff, g = (p >> 8) & 0xff, r = (p >> 16) & 0xff;
    // (66 R + 129 G + 25 B) / 256 + 16, never above 235.
    y[i] = static_cast<std::uint8_t>((66 * r + 129 * g + 25 * b + 4096) >> 8);
  }
}

QUILLON_ROW_KERNEL
void chroma_row(const std::uint8_t* __restrict r0, const std::uint8_t* __restrict r1,
                std::uint8_t* __restrict u, std::uint8_t* __restrict v, std::uint32_t half_w) {
  for (std::uint32_t i = 0; i < half_w; ++i) {
    const size_t o = 8 * static_cast<size_t>(i);
    const std::uint32_t a = load32(r0 + o), b = load32(r0 + o + 4);
    const std::uint32_t c = load32(r1 + o), d = load32(r1 + o + 4);
    const std::int32_t bs = static_cast<std::int32_t>((a & 0xff) + (b & 0xff) + (c & 0xff) + (d & 0xff));
    const std::int32_t gs = static_cast<std::int32_t>(((a >> 8) & 0xff) + ((b >> 8) & 0xff) +
                                                      ((c >> 8) & 0xff) + ((d >> 8) & 0xff));
    const std::int32_t rs = static_cast<std::int32_t>(((a >> 16) & 0xff) + ((b >> 16) & 0xff) +
                                                      ((c >> 16) & 0xff) + ((d >> 16) & 0xff));
    // Sums of four are 4x the averages: 128 + n / 1024, which stays within 16..240.
    u[i] = static_cast<std::uint8_t>((131072 + 112 * bs - 38 * rs - 74 * gs) >> 10);
    v[i] = static_cast<std::uint8_t>((131072 + 112 * rs - 94 * gs - 18 * bs) >> 10);
  }
}

void build_taps(TriangleResizer::Taps& t, std::uint32_t n, std::uint32_t m) {
  if (t.n == n && t.m == m && !t.first.empty()) return;
  t.n = n;
  t.m = m;
  t.first.assign(m, 0);
  t.count.assign(m, 0);
  t.offset.assign(m, 0);
  t.weights.clear();
  const double scale = static_cast<double>(n) / m;
  const double radius = std::max(scale, 1.0);
  std::vector<double> w;
  for (std::uint32_t i = 0; i < m; ++i) {
    const double c = (i + 0.5) * scale - 0.5;
    const auto lo = static_cast<std::int64_t>(std::floor(c - radius)) + 1;
    const auto hi = static_cast<std::int64_t>(std::ceil(c + radius)) - 1;
    const std::int64_t last = static_cast<std::int64_t>(n) - 1;
    const std::int64_t first = std::clamp<std::int64_t>(lo, 0, last);
    const std::int64_t end = std::clamp<std::int64_t>(hi, 0, last);
    w.assign(static_cast<size_t>(end - first + 1), 0.0);
    double sum = 0;
    for (std::int64_t j = lo; j <= hi; ++j) {
      const double wj = 1.0 - std::abs(static_cast<double>(j) - c) / radius;
      if (wj <= 0) continue;
      w[static_cast<size_t>(std::clamp<std::int64_t>(j, 0, last) - first)] += wj;
      sum += wj;
    }
    t.first[i] = static_cast<std::uint32_t>(first);
    t.count[i] = static_cast<std::uint32_t>(w.size());
    t.offset[i] = static_cast<std::uint32_t>(t.weights.size());
    std::int32_t qsum = 0;
    size_t biggest = 0;
    for (size_t k = 0; k < w.size(); ++k) {
      const auto q = static_cast<std::int32_t>(std::lround(w[k] / sum * 16384.0));
      t.weights.push_back(q);
      qsum += q;
      if (w[k] > w[biggest]) biggest = k;
    }
    t.weights[t.offset[i] + biggest] += 16384 - qsum;
  }
}

// One output row of the vertical pass, tap by tap over whole rows so that the inner loop runs
// along contiguous bytes and vectorises; integer sums, so the order does not change the result.
QUILLON_ROW_KERNEL
void vertical_row(const std::uint8_t* src, size_t pitch, std::uint32_t bytes,
                  const std::int32_t* __restrict w, std::uint32_t taps,
                  std::int32_t* __restrict acc, std::uint16_t* __restrict out) {
  for (std::uint32_t k = 0; k < bytes; ++k) acc[k] = 64;
  for (std::uint32_t t = 0; t < taps; ++t) {
    const std::uint8_t* __restrict row = src + t * pitch;
    const std::int32_t wt = w[t];
    for (std::uint32_t k = 0; k < bytes; ++k) acc[k] += wt * row[k];
  }
  for (std::uint32_t k = 0; k < bytes; ++k) out[k] = static_cast<std::uint16_t>(acc[k] >> 7);
}

// The four channels of a pixel are summed side by side in one vector.
QUILLON_ROW_KERNEL
void horizontal_row(const std::uint16_t* __restrict in, const TriangleResizer::Taps& cols,
                    std::uint8_t* __restrict out) {
  using Lanes = std::int32_t __attribute__((vector_size(16)));
  for (std::uint32_t x = 0; x < cols.m; ++x) {
    const std::uint16_t* p = in + 4 * static_cast<size_t>(cols.first[x]);
    const std::int32_t* w = cols.weights.data() + cols.offset[x];
    Lanes acc = {1 << 20, 1 << 20, 1 << 20, 1 << 20};
    for (std::uint32_t t = 0; t < cols.count[x]; ++t, p += 4) {
      const Lanes px = {p[0], p[1], p[2], p[3]};
      acc += w[t] * px;
    }
    for (int c = 0; c < 4; ++c)
      out[4 * static_cast<size_t>(x) + c] = static_cast<std::uint8_t>(std::min(acc[c] >> 21, 255));
  }
}

}  // namespace

void bgra_to_i420(const BgraView& src, I420Image& dst) {
  dst.reset(src.width, src.height);
  const std::uint32_t w = src.width;
  const auto pairs = static_cast<std::int64_t>(src.height / 2);
  std::uint8_t* y = dst.y();
  std::uint8_t* u = dst.u();
  std::uint8_t* v = dst.v();
  const bool parallel = static_cast<size_t>(w) * src.height * 4 >= kParallelBytes;
  for_rows(pairs, parallel, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t j = begin; j < end; ++j) {
      const std::uint8_t* r0 = src.data + static_cast<size_t>(2 * j) * src.pitch;
      const std::uint8_t* r1 = r0 + src.pitch;
      luma_row(r0, y + static_cast<size_t>(2 * j) * w, w);
      luma_row(r1, y + static_cast<size_t>(2 * j + 1) * w, w);
      chroma_row(r0, r1, u + static_cast<size_t>(j) * (w / 2),
                 v + static_cast<size_t>(j) * (w / 2), w / 2);
    }
  });
}

void TriangleResizer::resize(const BgraView& src, std::uint32_t width, std::uint32_t height,
                             BgraImage& dst) {
  if (src.width == width && src.height == height) {
    copy(src, dst);
    return;
  }
  dst.reset(width, height);
  build_taps(cols_, src.width, width);
  build_taps(rows_, src.height, height);
  const std::uint32_t row_bytes = src.width * 4;
  const bool parallel =
      static_cast<size_t>(row_bytes) * src.height + static_cast<size_t>(width) * height * 4 >=
      kParallelBytes;
  const Taps& rows = rows_;
  const Taps& cols = cols_;
  for_rows(height, parallel, [&](std::int64_t begin, std::int64_t end) {
    std::vector<std::uint16_t> tmp(row_bytes);
    std::vector<std::int32_t> acc(row_bytes);
    for (std::int64_t yy = begin; yy < end; ++yy) {
      const auto oy = static_cast<size_t>(yy);
      vertical_row(src.data + rows.first[oy] * src.pitch, src.pitch, row_bytes,
                   rows.weights.data() + rows.offset[oy], rows.count[oy], acc.data(), tmp.data());
      horizontal_row(tmp.data(), cols, dst.pixels.data() + oy * width * 4);
    }
  });
}

void resize_nearest(const BgraView& src, std::uint32_t width, std::uint32_t height,
                    BgraImage& dst) {
  dst.reset(width, height);
  std::vector<std::uint32_t> sx(width);
  for (std::uint32_t i = 0; i < width; ++i)
    sx[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        (2 * static_cast<std::uint64_t>(i) + 1) * src.width / (2 * static_cast<std::uint64_t>(width)),
        src.width - 1));
  const bool parallel = static_cast<size_t>(width) * height * 4 >= kParallelBytes;
  for_rows(height, parallel, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t yy = begin; yy < end; ++yy) {
      const auto sy = static_cast<size_t>(std::min<std::uint64_t>(
          (2 * static_cast<std::uint64_t>(yy) + 1) * src.height /
              (2 * static_cast<std::uint64_t>(height)),
          src.height - 1));
      const std::uint8_t* row = src.data + sy * src.pitch;
      std::uint8_t* out = dst.pixels.data() + static_cast<size_t>(yy) * width * 4;
      for (std::uint32_t i = 0; i < width; ++i)
        std::memcpy(out + 4 * static_cast<size_t>(i), row + 4 * static_cast<size_t>(sx[i]), 4);
    }
  });
}

void copy(const BgraView& src, BgraImage& dst) {
  dst.reset(src.width, src.height);
  const size_t row = static_cast<size_t>(src.width) * 4;
  for (std::uint32_t y = 0; y < src.height; ++y)
    std::memcpy(dst.pixels.data() + y * row, src.data + y * src.pitch, row);
}

}  // namespace quillon::image
