/*
 * Converts BGRA pictures to I420 in pairs of rows and resamples them with a separable tent filter
 * that works in fixed point. build_taps turns an axis size pair into Q14 weight tables, and
 * classify_taps marks tables that a fixed-tap or two-tap kernel can run. resize_rows runs a
 * vertical pass into the 16-bit intermediate row mid_, with 7 fractional bits, and then a
 * horizontal pass from mid_ into the output row. The resizer caches its two tables between calls.
 * outputs_of maps changed source rows to the output rows that read them, so a partial update
 * rewrites only those rows.
 */
#include "streaming/image_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "streaming/image_kernels.h"

namespace quillon::image {

namespace kernels {
namespace {

// The memcpy lets the pointer have any alignment. The kernels take the low byte as B, which is
// true on a little-endian processor.
inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Black gives 4096 >> 8 = 16. White gives (220 * 255 + 4096) >> 8 = 235.
void luma_row(const std::uint8_t* __restrict src, std::uint8_t* __restrict y, std::uint32_t w) {
  for (std::uint32_t i = 0; i < w; ++i) {
    const std::uint32_t p = load32(src + 4 * static_cast<size_t>(i));
    const std::uint32_t b = p & 0xff, g = (p >> 8) & 0xff, r = (p >> 16) & 0xff;
    // (66 R + 129 G + 25 B) / 256 + 16, never above 235.
    y[i] = static_cast<std::uint8_t>((66 * r + 129 * g + 25 * b + 4096) >> 8);
  }
}

// Each output sample reads two pixels (8 bytes) from each of the two rows, so half_w samples cover
// 2 * half_w pixels.
void chroma_row(const std::uint8_t* __restrict r0, const std::uint8_t* __restrict r1,
                std::uint8_t* __restrict u, std::uint8_t* __restrict v, std::uint32_t half_w) {
  for (std::uint32_t i = 0; i < half_w; ++i) {
    const size_t o = 8 * static_cast<size_t>(i);
    const std::uint32_t a = load32(r0 + o), b = load32(r0 + o + 4);
    const std::uint32_t c = load32(r1 + o), d = load32(r1 + o + 4);
    // The sums are signed because the negative terms are subtracted. The lowest value before the
    // shift is 131072 - 112 * 1020 = 16832, which is still positive.
    const std::int32_t bs =
        static_cast<std::int32_t>((a & 0xff) + (b & 0xff) + (c & 0xff) + (d & 0xff));
    const std::int32_t gs = static_cast<std::int32_t>(((a >> 8) & 0xff) + ((b >> 8) & 0xff) +
                                                      ((c >> 8) & 0xff) + ((d >> 8) & 0xff));
    const std::int32_t rs = static_cast<std::int32_t>(((a >> 16) & 0xff) + ((b >> 16) & 0xff) +
                                                      ((c >> 16) & 0xff) + ((d >> 16) & 0xff));
    // Sums of four are 4x the averages: 128 + n / 1024, which stays within 16..240.
    u[i] = static_cast<std::uint8_t>((131072 + 112 * bs - 38 * rs - 74 * gs) >> 10);
    // The coefficients of V sum to 0, like those of U, so grey input such as 128 everywhere (each
    // sum 512) gives 131072 >> 10 = 128.
    v[i] = static_cast<std::uint8_t>((131072 + 112 * rs - 94 * gs - 18 * bs) >> 10);
  }
}

}  // namespace kernels

namespace {

// A shrink by exactly 2 or 4: every weight a multiple of the unit, every inner output on the
// fixed taps (checked on the table itself, not assumed from the sizes).
int fixed_factor(const TriangleResizer::Taps& t, int& unit_log2) {
  // The source size must be exactly f times the output size. Since m is nonzero, at most one f can
  // match.
  for (const int f : {2, 4}) {
    if (t.n != static_cast<std::uint64_t>(f) * t.m) continue;
    // The unit is 1 << 11 for a factor of 2 and 1 << 9 for a factor of 4.
    const int log2 = f == 4 ? 9 : 11;
    const std::int32_t unit = 1 << log2;
    // One weight that is not a multiple of the unit rejects the whole table.
    if (!std::all_of(t.weights.begin(), t.weights.end(),
                     [&](std::int32_t w) { return w % unit == 0; }))
      return 0;
    const std::uint16_t* taps = kernels::fixed_taps(f);
    // The first and last outputs are skipped, because clamping folds their outside taps onto the
    // edge pixels. resize_rows runs those two through their own tap lists.
    for (std::uint32_t i = 1; i + 1 < t.m; ++i) {
      // For f = 2 and i = 3, build_taps gives centre 6.5 and radius 2, so the first tap is 5 and
      // there are 4 taps, which matches 2 * 3 - 1 and 2 * 2.
      if (t.first[i] != f * i - f / 2 || t.count[i] != static_cast<std::uint32_t>(2 * f)) return 0;
      for (int k = 0; k < 2 * f; ++k)
        if (t.weights[t.offset[i] + k] != taps[k] * unit) return 0;
    }
    // unit_log2 is written only when a factor is found.
    unit_log2 = log2;
    return f;
  }
  return 0;
}

// Derives the fast-path data from the finished weights, so it must run after every output's
// weights are in place.
void classify_taps(TriangleResizer::Taps& t) {
  t.factor = fixed_factor(t, t.unit_log2);
  t.small.clear();
  if (t.factor != 0)
    for (const std::int32_t w : t.weights)
      t.small.push_back(static_cast<std::uint16_t>(w >> t.unit_log2));
  // A one-pixel shrink needs n = m + 1, and every output i must start at source i with at most two
  // taps.
  t.one_pixel_shrink = t.n == t.m + 1;
  for (std::uint32_t i = 0; i < t.m && t.one_pixel_shrink; ++i)
    t.one_pixel_shrink = t.first[i] == i && t.count[i] <= 2;
  t.two_tap.clear();
  if (t.one_pixel_shrink) {
    // Each output gets eight int16 values: its weight pair repeated for the four byte lanes of a
    // pixel.
    t.two_tap.resize(8 * static_cast<size_t>(t.m));
    for (std::uint32_t i = 0; i < t.m; ++i) {
      // Q14 weights are at most 16384, so they fit in int16.
      const auto w0 = static_cast<std::int16_t>(t.weights[t.offset[i]]);
      // An output with a single tap gets 0 as its second weight.
      const auto w1 = static_cast<std::int16_t>(t.count[i] == 2 ? t.weights[t.offset[i] + 1] : 0);
      for (int c = 0; c < 4; ++c) {
        t.two_tap[8 * i + 2 * c] = w0;
        t.two_tap[8 * i + 2 * c + 1] = w1;
      }
    }
  }
}

// Rebuilds only when n or m changed or the table is still empty, so repeated resizes to the same
// size reuse the table.
void build_taps(TriangleResizer::Taps& t, std::uint32_t n, std::uint32_t m) {
  if (t.n == n && t.m == m && !t.first.empty()) return;
  t.n = n;
  t.m = m;
  t.first.assign(m, 0);
  t.count.assign(m, 0);
  t.offset.assign(m, 0);
  t.weights.clear();
  // For 1920 to 1280, the scale is 1.5. A shrink widens the tent to radius 1.5, and an enlargement
  // keeps radius 1.
  const double scale = static_cast<double>(n) / m;
  const double radius = std::max(scale, 1.0);
  std::vector<double> w;
  for (std::uint32_t i = 0; i < m; ++i) {
    const double c = (i + 0.5) * scale - 0.5;
    // Only integers strictly inside (c - radius, c + radius) can have a positive weight.
    const auto lo = static_cast<std::int64_t>(std::floor(c - radius)) + 1;
    const auto hi = static_cast<std::int64_t>(std::ceil(c + radius)) - 1;
    const std::int64_t last = static_cast<std::int64_t>(n) - 1;
    // first and end are the taps clamped into the picture, so w holds one slot per real source
    // pixel.
    const std::int64_t first = std::clamp<std::int64_t>(lo, 0, last);
    const std::int64_t end = std::clamp<std::int64_t>(hi, 0, last);
    w.assign(static_cast<size_t>(end - first + 1), 0.0);
    double sum = 0;
    for (std::int64_t j = lo; j <= hi; ++j) {
      const double wj = 1.0 - std::abs(static_cast<double>(j) - c) / radius;
      // The strict inequality drops the taps at the tent's edge. The loop keeps this check for the
      // rest.
      if (wj <= 0) continue;
      // A tap that falls outside the picture adds its weight to the edge pixel.
      w[static_cast<size_t>(std::clamp<std::int64_t>(j, 0, last) - first)] += wj;
      sum += wj;
    }
    t.first[i] = static_cast<std::uint32_t>(first);
    t.count[i] = static_cast<std::uint32_t>(w.size());
    t.offset[i] = static_cast<std::uint32_t>(t.weights.size());
    std::int32_t qsum = 0;
    size_t biggest = 0;
    for (size_t k = 0; k < w.size(); ++k) {
      // The weights are normalised by their sum and rounded to Q14.
      const auto q = static_cast<std::int32_t>(std::lround(w[k] / sum * 16384.0));
      t.weights.push_back(q);
      qsum += q;
      if (w[k] > w[biggest]) biggest = k;
    }
    // The rounding error goes to the largest weight, the first one on a tie, so each output sums
    // to exactly 16384. For example, three equal weights give 5461 each (16383), and the first
    // becomes 5462.
    t.weights[t.offset[i] + biggest] += 16384 - qsum;
  }
  classify_taps(t);
}

// One output row of the vertical pass, tap by tap over whole rows so that the inner loop runs
// along contiguous bytes and vectorises; integer sums, so the order does not change the result.
QUILLON_ROW_KERNEL
void vertical_row(const std::uint8_t* src, size_t pitch, std::uint32_t bytes,
                  const std::int32_t* __restrict w, std::uint32_t taps,
                  std::int32_t* __restrict acc, std::uint16_t* __restrict out) {
  // The starting value 64 is half of 1 << 7, so the final shift rounds to nearest instead of
  // truncating.
  for (std::uint32_t k = 0; k < bytes; ++k) acc[k] = 64;
  for (std::uint32_t t = 0; t < taps; ++t) {
    // Rows are read from first onward, one per tap. This relies on build_taps having clamped every
    // tap inside the picture.
    const std::uint8_t* __restrict row = src + t * pitch;
    const std::int32_t wt = w[t];
    for (std::uint32_t k = 0; k < bytes; ++k) acc[k] += wt * row[k];
  }
  // Q14 weights times bytes give 14 fractional bits, and the shift keeps 7. The largest value, 255
  // * 16384 + 64 shifted, is 32640, which fits in uint16.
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
    // Intermediates with 7 fractional bits times Q14 weights give 21 fractional bits. 1 << 20 is
    // half of that unit, for rounding.
    Lanes acc = {1 << 20, 1 << 20, 1 << 20, 1 << 20};
    for (std::uint32_t t = 0; t < cols.count[x]; ++t, p += 4) {
      const Lanes px = {p[0], p[1], p[2], p[3]};
      // The scalar weight is broadcast across the four channel lanes.
      acc += w[t] * px;
    }
    for (int c = 0; c < 4; ++c)
      out[4 * static_cast<size_t>(x) + c] = static_cast<std::uint8_t>(std::min(acc[c] >> 21, 255));
  }
}

// The output indices whose taps reach into the source span `changed`.
RowSpan outputs_of(const TriangleResizer::Taps& t, RowSpan changed) {
  // The span starts inverted, {m, 0}, so the first output that matches sets begin.
  RowSpan out{t.m, 0};
  for (std::uint32_t i = 0; i < t.m; ++i) {
    // This tests whether the output's tap range [first, first + count) overlaps the changed rows.
    if (t.first[i] < changed.end && t.first[i] + t.count[i] > changed.begin) {
      out.begin = std::min(out.begin, i);
      out.end = i + 1;
    }
  }
  // If no output reads the changed rows, an empty span {0, 0} is returned.
  return out.begin < out.end ? out : RowSpan{};
}

}  // namespace

bool avx2_available() {
  return kernels::cpu_has_avx2();
}

// Works in 2x2 blocks: block row j writes Y rows 2j and 2j + 1 and chroma row j.
void bgra_to_i420_rows(const BgraView& src, I420Image& dst, RowSpan changed, Kernels kernels) {
  const std::uint32_t w = src.width;
  // The AVX2 kernels run only when kFastest is asked for and the processor has AVX2.
  const bool avx2 = kernels == Kernels::kFastest && kernels::cpu_has_avx2();
  auto* luma = avx2 ? kernels::luma_row_avx2 : kernels::luma_row;
  auto* chroma = avx2 ? kernels::chroma_row_avx2 : kernels::chroma_row;
  std::uint8_t* y = dst.y();
  std::uint8_t* u = dst.u();
  std::uint8_t* v = dst.v();
  // Changed rows are widened to whole blocks. Changed {3, 6} gives blocks 1 and 2, which are rows
  // 2 to 5. The end is also capped at height / 2.
  const std::uint32_t end = std::min((changed.end + 1) / 2, src.height / 2);
  for (std::uint32_t j = changed.begin / 2; j < end; ++j) {
    const std::uint8_t* r0 = src.data + static_cast<size_t>(2 * j) * src.pitch;
    const std::uint8_t* r1 = r0 + src.pitch;
    // The Y plane is packed with pitch w, and the chroma planes with pitch w / 2.
    luma(r0, y + static_cast<size_t>(2 * j) * w, w);
    luma(r1, y + static_cast<size_t>(2 * j + 1) * w, w);
    chroma(r0, r1, u + static_cast<size_t>(j) * (w / 2), v + static_cast<size_t>(j) * (w / 2),
           w / 2);
  }
}

void bgra_to_i420(const BgraView& src, I420Image& dst, Kernels kernels) {
  // Sizes the planes before converting every row.
  dst.reset(src.width, src.height);
  bgra_to_i420_rows(src, dst, {0, src.height}, kernels);
}

// Builds a fresh table on each call; the resizer's cache is not used here.
TriangleResizer::Taps TriangleResizer::taps_for(std::uint32_t n, std::uint32_t m) {
  Taps t;
  build_taps(t, n, m);
  return t;
}

void TriangleResizer::resize(const BgraView& src, std::uint32_t width, std::uint32_t height,
                             BgraImage& dst) {
  dst.reset(width, height);
  // Marking every source row as changed makes every output row get written.
  resize_rows(src, width, height, dst, {0, src.height});
}

RowSpan TriangleResizer::resize_rows(const BgraView& src, std::uint32_t width, std::uint32_t height,
                                     BgraImage& dst, RowSpan changed) {
  // Rows past the picture are dropped. An empty or inverted span rewrites nothing.
  changed.end = std::min(changed.end, src.height);
  if (changed.begin >= changed.end) return {};
  const size_t out_row = static_cast<size_t>(width) * 4;
  // Equal sizes copy the changed rows unfiltered and report those same rows as rewritten.
  if (src.width == width && src.height == height) {
    for (std::uint32_t y = changed.begin; y < changed.end; ++y)
      std::memcpy(dst.pixels.data() + y * out_row, src.data + y * src.pitch, out_row);
    return changed;
  }
  // These calls do nothing when the sizes match the cached tables.
  build_taps(cols_, src.width, width);
  build_taps(rows_, src.height, height);
  const bool fast = kernels_ == Kernels::kFastest;
  const std::uint32_t row_bytes = src.width * 4;
  // One source row of intermediates, 4 values per pixel, is reused for every output row.
  mid_.resize(row_bytes);
  acc_.resize(row_bytes);
  const Taps& rows = rows_;
  const Taps& cols = cols_;
  // Only output rows whose vertical taps read a changed source row are recomputed.
  const RowSpan out = outputs_of(rows, changed);
  for (std::uint32_t oy = out.begin; oy < out.end; ++oy) {
    const std::uint8_t* first = src.data + rows.first[oy] * src.pitch;
    // Used when the vertical table is a 2x or 4x shrink. The kernel gets the shortened weights and
    // the shift rows.unit_log2 - 7.
    if (fast && rows.factor != 0) {
      kernels::small_taps_vertical_row(first, src.pitch, row_bytes,
                                       rows.small.data() + rows.offset[oy], rows.count[oy],
                                       rows.unit_log2 - 7, mid_.data());
    } else if (fast && rows.one_pixel_shrink) {
      // A row takes one weight pair for all lanes, so the lane-0 pair [8 oy] and [8 oy + 1] is
      // enough.
      kernels::two_tap_vertical_row(first, first + src.pitch, row_bytes, rows.two_tap[8 * oy],
                                    rows.two_tap[8 * oy + 1], mid_.data());
    } else {
      vertical_row(first, src.pitch, row_bytes, rows.weights.data() + rows.offset[oy],
                   rows.count[oy], acc_.data(), mid_.data());
    }
    std::uint8_t* line = dst.pixels.data() + oy * out_row;
    if (fast && cols.factor != 0) {
      // The small weights lack unit_log2 of the 21 fractional bits that the general path shifts
      // off.
      const int shift = 21 - cols.unit_log2;
      // The edge pixels use their own taps, because fixed_factor checked only the inner outputs.
      for (const std::uint32_t x : {0u, width - 1})
        kernels::small_taps_pixel(mid_.data() + 4 * static_cast<size_t>(cols.first[x]),
                                  cols.small.data() + cols.offset[x], cols.count[x], shift,
                                  line + 4 * static_cast<size_t>(x));
      // With a width of 2 or less there are no inner pixels for the fixed kernel.
      if (width > 2)
        kernels::fixed_horizontal_pixels(mid_.data(), 1, width - 1, cols.factor, shift, line);
    } else if (fast && cols.one_pixel_shrink) {
      kernels::two_tap_horizontal_row(mid_.data(), width, cols.two_tap.data(), line);
    } else {
      horizontal_row(mid_.data(), cols, line);
    }
  }
  // The caller gets the output rows that changed.
  return out;
}

void resize_nearest(const BgraView& src, std::uint32_t width, std::uint32_t height, BgraImage& dst,
                    Kernels kernels) {
  dst.reset(width, height);
  // (2i + 1) n / 2m equals floor((i + 0.5) n / m), computed in 64 bits and capped at n - 1. For n
  // = 5 and m = 2, this gives 1 and 3.
  auto source_index = [](std::uint64_t i, std::uint32_t n, std::uint32_t m) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>((2 * i + 1) * n / (2 * static_cast<std::uint64_t>(m)), n - 1));
  };
  // Halving (n = 2m or 2m + 1) takes the odd pixels: a plain stride instead of an index table.
  const bool halving =
      kernels == Kernels::kFastest && (src.width == 2 * width || src.width == 2 * width + 1);
  // The column table is built only when no halving kernel will run, and each output row reuses it.
  std::vector<std::uint32_t> sx;
  if (!halving) {
    sx.resize(width);
    for (std::uint32_t i = 0; i < width; ++i) sx[i] = source_index(i, src.width, width);
  }
  for (std::uint32_t yy = 0; yy < height; ++yy) {
    // The source row is chosen with the same rule as the columns.
    const std::uint8_t* row = src.data + source_index(yy, src.height, height) * src.pitch;
    std::uint8_t* out = dst.pixels.data() + static_cast<size_t>(yy) * width * 4;
    if (halving) {
      // odd_pixels_row takes source columns 1, 3, 5 and so on, the same as source_index gives when
      // halving.
      kernels::odd_pixels_row(row, width, out);
      continue;
    }
    for (std::uint32_t i = 0; i < width; ++i)
      std::memcpy(out + 4 * static_cast<size_t>(i), row + 4 * static_cast<size_t>(sx[i]), 4);
  }
}

// Removes the source pitch: the destination rows are packed width * 4 bytes apart.
void copy(const BgraView& src, BgraImage& dst) {
  dst.reset(src.width, src.height);
  const size_t row = static_cast<size_t>(src.width) * 4;
  for (std::uint32_t y = 0; y < src.height; ++y)
    std::memcpy(dst.pixels.data() + y * row, src.data + y * src.pitch, row);
}

}  // namespace quillon::image
