// The resampler's passes for tap tables with a cheaper exact form (see image_kernels.h): small
// integer taps in 16-bit lanes for shrinks by exactly 2 and 4, the two-tap band of a one-pixel
// shrink, and the odd-pixel decimation of a nearest-neighbour halving. Written for the
// vectoriser, built for AVX2 and for the baseline and picked when loaded.
#include <immintrin.h>

#include <cstring>

#include "streaming/image_kernels.h"

namespace quillon::image::kernels {
namespace {

// The fixed taps, summing to 8 and 32.
constexpr std::uint16_t kTaps2[4] = {1, 3, 3, 1};
constexpr std::uint16_t kTaps4[8] = {1, 3, 5, 7, 7, 5, 3, 1};

// The shift is folded into the taps (at most 9 << 2 or 4 << 4), so that everything stays in
// 16-bit lanes.
template <int Taps>
void fixed_vertical(const std::uint8_t* __restrict src, size_t pitch, std::uint32_t bytes,
                    const std::uint16_t* k, int shift, std::uint16_t* __restrict out) {
  const std::uint8_t* __restrict r[Taps];
  std::uint16_t kk[Taps];
  for (int t = 0; t < Taps; ++t) {
    r[t] = src + static_cast<size_t>(t) * pitch;
    kk[t] = static_cast<std::uint16_t>(k[t] << shift);
  }
  for (std::uint32_t i = 0; i < bytes; ++i) {
    std::uint16_t acc = 0;
    for (int t = 0; t < Taps; ++t) acc = static_cast<std::uint16_t>(acc + kk[t] * r[t][i]);
    out[i] = acc;
  }
}

template <int Factor>
void fixed_horizontal(const std::uint16_t* __restrict in, std::uint32_t x0, std::uint32_t x1,
                      int shift, std::uint8_t* __restrict out) {
  constexpr int kTaps = 2 * Factor;
  const std::uint16_t* taps = Factor == 4 ? kTaps4 : kTaps2;
  const std::uint32_t round = 1u << (shift - 1);
  for (std::uint32_t x = x0; x < x1; ++x) {
    const std::uint16_t* p = in + 4 * (static_cast<size_t>(Factor) * x - Factor / 2);
    std::uint32_t acc[4] = {round, round, round, round};
    for (int t = 0; t < kTaps; ++t)
      for (int c = 0; c < 4; ++c) acc[c] += static_cast<std::uint32_t>(taps[t]) * p[4 * t + c];
    for (int c = 0; c < 4; ++c)
      out[4 * static_cast<size_t>(x) + c] = static_cast<std::uint8_t>(acc[c] >> shift);
  }
}

#define QUILLON_AVX2 __attribute__((target("avx2")))

// One output pixel's products, as 32-bit B, G, R, A in each half (the halves still to be added):
// each 128-bit half holds two input pixels, whose channels are paired up so that one 16-bit
// multiply-add applies two taps (inputs are at most 32640, so signed 16-bit holds them).
template <int Factor>
QUILLON_AVX2 inline __m256i pixel_products(const std::uint16_t* p, __m256i w0, __m256i w1) {
  const __m256i pair = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1,
                                        8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const auto* v = reinterpret_cast<const __m256i*>(p);
  __m256i s = _mm256_madd_epi16(_mm256_shuffle_epi8(_mm256_loadu_si256(v), pair), w0);
  if constexpr (Factor == 4)
    s = _mm256_add_epi32(
        s, _mm256_madd_epi16(_mm256_shuffle_epi8(_mm256_loadu_si256(v + 1), pair), w1));
  return s;
}

// Two neighbouring output pixels' sums, x in the low half and x + 1 in the high half.
QUILLON_AVX2 inline __m256i two_pixels(__m256i a, __m256i b) {
  return _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20),
                          _mm256_permute2x128_si256(a, b, 0x31));
}

// Rows taken two at a time: their bytes interleaved, one unsigned-by-signed byte multiply-add
// applies both taps (a pair sums to at most 112 * 255, below the 16-bit saturation).
template <int Taps>
QUILLON_AVX2 void fixed_vertical_avx2(const std::uint8_t* src, size_t pitch, std::uint32_t bytes,
                                      const std::uint16_t* k, int shift, std::uint16_t* out) {
  __m256i w[Taps / 2];
  for (int p = 0; p < Taps / 2; ++p)
    w[p] =
        _mm256_set1_epi16(static_cast<short>((k[2 * p + 1] << shift) << 8 | (k[2 * p] << shift)));
  std::uint32_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int p = 0; p < Taps / 2; ++p) {
      const std::uint8_t* r = src + static_cast<size_t>(2 * p) * pitch + i;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + pitch));
      lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), w[p]));
      hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), w[p]));
    }
    // Unpacking stays within each half: bytes 0-7 | 16-23 and 8-15 | 24-31.
    auto* o = reinterpret_cast<__m256i*>(out + i);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  if (i < bytes) fixed_vertical<Taps>(src + i, pitch, bytes - i, k, shift, out + i);
}

template <int Factor>
QUILLON_AVX2 void fixed_horizontal_avx2(const std::uint16_t* in, std::uint32_t x0, std::uint32_t x1,
                                        int shift, std::uint8_t* out) {
  // Taps per pixel pair: (1,3 | 5,7) and (7,5 | 3,1) at 4:1, (1,3 | 3,1) at 2:1.
  const __m256i w0 = Factor == 4
                         ? _mm256_setr_epi16(1, 3, 1, 3, 1, 3, 1, 3, 5, 7, 5, 7, 5, 7, 5, 7)
                         : _mm256_setr_epi16(1, 3, 1, 3, 1, 3, 1, 3, 3, 1, 3, 1, 3, 1, 3, 1);
  const __m256i w1 = _mm256_setr_epi16(7, 5, 7, 5, 7, 5, 7, 5, 3, 1, 3, 1, 3, 1, 3, 1);
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  // After the packs the pixels come as x, x + 2 | x + 1, x + 3.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::uint32_t x = x0;
  for (; x + 4 <= x1; x += 4) {
    const std::uint16_t* p = in + 4 * (static_cast<size_t>(Factor) * x - Factor / 2);
    const __m256i a = pixel_products<Factor>(p, w0, w1);
    const __m256i b = pixel_products<Factor>(p + 4 * Factor, w0, w1);
    const __m256i c = pixel_products<Factor>(p + 8 * Factor, w0, w1);
    const __m256i d = pixel_products<Factor>(p + 12 * Factor, w0, w1);
    const __m256i ab = _mm256_srl_epi32(_mm256_add_epi32(two_pixels(a, b), round), count);
    const __m256i cd = _mm256_srl_epi32(_mm256_add_epi32(two_pixels(c, d), round), count);
    const __m256i words = _mm256_packus_epi32(ab, cd);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<size_t>(x)),
                     _mm256_castsi256_si128(bytes));
  }
  fixed_horizontal<Factor>(in, x, x1, shift, out);
}

QUILLON_ROW_KERNEL
void two_tap_vertical(const std::uint8_t* __restrict r0, const std::uint8_t* __restrict r1,
                      std::uint32_t bytes, std::int32_t w0, std::int32_t w1,
                      std::uint16_t* __restrict out) {
  for (std::uint32_t i = 0; i < bytes; ++i)
    out[i] = static_cast<std::uint16_t>((64 + w0 * r0[i] + w1 * r1[i]) >> 7);
}

// Lanes [0, lanes) of the output row.
QUILLON_ROW_KERNEL
void two_tap_horizontal(const std::uint16_t* __restrict in, std::uint32_t lanes,
                        const std::int16_t* __restrict w, std::uint8_t* __restrict out) {
  for (std::uint32_t k = 0; k < lanes; ++k)
    out[k] =
        static_cast<std::uint8_t>(((1 << 20) + w[2 * k] * in[k] + w[2 * k + 1] * in[k + 4]) >> 21);
}

QUILLON_AVX2 inline __m256i q7(__m256i w, __m256i pairs) {
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, w), _mm256_set1_epi32(64)), 7);
}

// Byte pairs of the two rows widened to 16 bits side by side, one 16-bit multiply-add per pair
// (weights up to 16384 fit). Returns the bytes done, a multiple of 32.
QUILLON_AVX2 std::uint32_t two_tap_vertical_avx2(const std::uint8_t* r0, const std::uint8_t* r1,
                                                 std::uint32_t bytes, std::int32_t w0,
                                                 std::int32_t w1, std::uint16_t* out) {
  const __m256i w = _mm256_set1_epi32(
      static_cast<int>((static_cast<std::uint32_t>(w1) << 16) | static_cast<std::uint32_t>(w0)));
  const __m256i zero = _mm256_setzero_si256();
  std::uint32_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i));
    // Within each half: bytes 0-7 | 16-23 and 8-15 | 24-31, then 0-3, 4-7 | 16-19, 20-23.
    const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
    const __m256i first = _mm256_packus_epi32(q7(w, _mm256_unpacklo_epi8(lo, zero)),
                                              q7(w, _mm256_unpackhi_epi8(lo, zero)));
    const __m256i second = _mm256_packus_epi32(q7(w, _mm256_unpacklo_epi8(hi, zero)),
                                               q7(w, _mm256_unpackhi_epi8(hi, zero)));
    auto* o = reinterpret_cast<__m256i*>(out + i);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(first, second, 0x31));
  }
  return i;
}

// Lanes k and k + 4 side by side, one 16-bit multiply-add per output lane (inputs are at most
// 32640). Returns the lanes done, a multiple of 16; reads up to lane k + 19 of the last group,
// which lies within the n = m + 1 input pixels.
QUILLON_AVX2 std::uint32_t two_tap_horizontal_avx2(const std::uint16_t* in, std::uint32_t lanes,
                                                   const std::int16_t* w, std::uint8_t* out) {
  const __m256i bias = _mm256_set1_epi32(1 << 20);
  std::uint32_t k = 0;
  for (; k + 16 <= lanes; k += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k + 4));
    const __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
    // Lanes 0-3 | 8-11 and 4-7 | 12-15, put back in order: 0-7 and 8-15.
    const __m256i p0 = _mm256_permute2x128_si256(lo, hi, 0x20);
    const __m256i p1 = _mm256_permute2x128_si256(lo, hi, 0x31);
    const auto* wv = reinterpret_cast<const __m256i*>(w + 2 * static_cast<size_t>(k));
    const __m256i s0 = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(p0, _mm256_loadu_si256(wv)), bias), 21);
    const __m256i s1 = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(p1, _mm256_loadu_si256(wv + 1)), bias), 21);
    // 16-bit 0-3, 8-11 | 4-7, 12-15; bytes likewise; 32-bit groups back in order.
    const __m256i words = _mm256_packus_epi32(s0, s1);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    const __m128i ordered = _mm_shuffle_epi32(_mm256_castsi256_si128(bytes), 0xd8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), ordered);
  }
  return k;
}

}  // namespace

const std::uint16_t* fixed_taps(int factor) {
  return factor == 4 ? kTaps4 : kTaps2;
}

QUILLON_ROW_KERNEL
void small_taps_vertical_row(const std::uint8_t* src, size_t pitch, std::uint32_t bytes,
                             const std::uint16_t* k, std::uint32_t taps, int shift,
                             std::uint16_t* out) {
  const bool avx2 = cpu_has_avx2();
  switch (taps) {
    case 8:
      return (avx2 ? fixed_vertical_avx2<8> : fixed_vertical<8>)(src, pitch, bytes, k, shift, out);
    case 4:
      return (avx2 ? fixed_vertical_avx2<4> : fixed_vertical<4>)(src, pitch, bytes, k, shift, out);
    default:
      break;
  }
  // Edge rows: fewer taps, folded onto the edge.
  for (std::uint32_t i = 0; i < bytes; ++i) out[i] = 0;
  for (std::uint32_t t = 0; t < taps; ++t) {
    const std::uint8_t* __restrict row = src + t * pitch;
    const auto kt = static_cast<std::uint16_t>(k[t] << shift);
    for (std::uint32_t i = 0; i < bytes; ++i)
      out[i] = static_cast<std::uint16_t>(out[i] + kt * row[i]);
  }
}

void fixed_horizontal_pixels(const std::uint16_t* in, std::uint32_t x0, std::uint32_t x1,
                             int factor, int shift, std::uint8_t* out) {
  const bool avx2 = cpu_has_avx2();
  if (factor == 4)
    (avx2 ? fixed_horizontal_avx2<4> : fixed_horizontal<4>)(in, x0, x1, shift, out);
  else
    (avx2 ? fixed_horizontal_avx2<2> : fixed_horizontal<2>)(in, x0, x1, shift, out);
}

void small_taps_pixel(const std::uint16_t* in, const std::uint16_t* k, std::uint32_t taps,
                      int shift, std::uint8_t* out) {
  for (int c = 0; c < 4; ++c) {
    std::uint32_t acc = 1u << (shift - 1);
    for (std::uint32_t t = 0; t < taps; ++t)
      acc += static_cast<std::uint32_t>(k[t]) * in[4 * t + c];
    out[c] = static_cast<std::uint8_t>(acc >> shift);
  }
}

void two_tap_vertical_row(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t bytes,
                          std::int32_t w0, std::int32_t w1, std::uint16_t* out) {
  const std::uint32_t done = cpu_has_avx2() ? two_tap_vertical_avx2(r0, r1, bytes, w0, w1, out) : 0;
  two_tap_vertical(r0 + done, r1 + done, bytes - done, w0, w1, out + done);
}

void two_tap_horizontal_row(const std::uint16_t* in, std::uint32_t m, const std::int16_t* w,
                            std::uint8_t* out) {
  const std::uint32_t done = cpu_has_avx2() ? two_tap_horizontal_avx2(in, 4 * m, w, out) : 0;
  two_tap_horizontal(in + done, 4 * m - done, w + 2 * done, out + done);
}

QUILLON_ROW_KERNEL
void odd_pixels_row(const std::uint8_t* __restrict in, std::uint32_t m,
                    std::uint8_t* __restrict out) {
  for (std::uint32_t i = 0; i < m; ++i)
    std::memcpy(out + 4 * static_cast<size_t>(i), in + 8 * static_cast<size_t>(i) + 4, 4);
}

}  // namespace quillon::image::kernels
