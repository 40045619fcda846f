// The BGRA to I420 rows with AVX2: the integer formula of luma_row and chroma_row, 32 pixels of
// Y or 8 blocks of U and V per step through 16-bit multiply-adds (every product and sum fits:
// at most 255 * 220 for Y and 1020 * 186 for U and V). The rest of a row goes to the plain form.
#include <immintrin.h>

#include "streaming/image_kernels.h"

namespace quillon::image::kernels {
namespace {

#define QUILLON_AVX2 __attribute__((target("avx2")))

// Y of 8 pixels before the shift, in order, as 32-bit lanes.
QUILLON_AVX2 inline __m256i luma8(__m256i px, __m256i coef) {
  const __m256i zero = _mm256_setzero_si256();
  // 16-bit B, G, R, A of pixels 0, 1 | 4, 5 and 2, 3 | 6, 7 (unpacking stays within each half).
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(px, zero), coef);
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(px, zero), coef);
  // Each pixel's (B, G) and (R, A) products summed: pixels 0-3 | 4-7.
  const __m256i sum = _mm256_hadd_epi32(lo, hi);
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(4096)), 8);
}

// The four pixels' vertical sums of a 2x2 block row pair, times the coefficients, per pixel:
// pixels 0-3 | 4-7 of the 8 pixels from r0 and r1.
QUILLON_AVX2 inline void chroma8(const std::uint8_t* r0, const std::uint8_t* r1, __m256i cu,
                                 __m256i cv, __m256i& u, __m256i& v) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1));
  const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
  const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
  u = _mm256_hadd_epi32(_mm256_madd_epi16(lo, cu), _mm256_madd_epi16(hi, cu));
  v = _mm256_hadd_epi32(_mm256_madd_epi16(lo, cv), _mm256_madd_epi16(hi, cv));
}

}  // namespace

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

QUILLON_AVX2 void luma_row_avx2(const std::uint8_t* src, std::uint8_t* y, std::uint32_t w) {
  const __m256i coef =
      _mm256_setr_epi16(25, 129, 66, 0, 25, 129, 66, 0, 25, 129, 66, 0, 25, 129, 66, 0);
  // After the two packs the 4-byte groups come as 0-3, 8-11, 16-19, 24-27 | 4-7, 12-15, ...
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::uint32_t i = 0;
  for (; i + 32 <= w; i += 32) {
    const auto* p = reinterpret_cast<const __m256i*>(src + 4 * static_cast<size_t>(i));
    const __m256i a = luma8(_mm256_loadu_si256(p), coef);
    const __m256i b = luma8(_mm256_loadu_si256(p + 1), coef);
    const __m256i c = luma8(_mm256_loadu_si256(p + 2), coef);
    const __m256i d = luma8(_mm256_loadu_si256(p + 3), coef);
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i),
                        _mm256_permutevar8x32_epi32(bytes, order));
  }
  if (i < w) luma_row(src + 4 * static_cast<size_t>(i), y + i, w - i);
}

QUILLON_AVX2 void chroma_row_avx2(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* u,
                                  std::uint8_t* v, std::uint32_t half_w) {
  const __m256i cu =
      _mm256_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0);
  const __m256i cv =
      _mm256_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0);
  const __m256i bias = _mm256_set1_epi32(131072);
  // Block sums come as 0, 1, 4, 5 | 2, 3, 6, 7.
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  std::uint32_t i = 0;
  for (; i + 8 <= half_w; i += 8) {
    const size_t o = 8 * static_cast<size_t>(i);
    __m256i u0, v0, u1, v1;
    chroma8(r0 + o, r1 + o, cu, cv, u0, v0);
    chroma8(r0 + o + 32, r1 + o + 32, cu, cv, u1, v1);
    // Pixel pairs summed: the 8 blocks' numerators.
    const __m256i us = _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(u0, u1), order);
    const __m256i vs = _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(v0, v1), order);
    const __m256i uq = _mm256_srli_epi32(_mm256_add_epi32(us, bias), 10);
    const __m256i vq = _mm256_srli_epi32(_mm256_add_epi32(vs, bias), 10);
    // 16-bit U 0-3, V 0-3 | U 4-7, V 4-7, then U 0-7 | V 0-7, then bytes.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(uq, vq), 0xd8);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i), _mm256_extracti128_si256(bytes, 1));
  }
  if (i < half_w)
    chroma_row(r0 + 8 * static_cast<size_t>(i), r1 + 8 * static_cast<size_t>(i), u + i, v + i,
               half_w - i);
}

}  // namespace quillon::image::kernels
