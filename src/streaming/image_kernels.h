// Row kernels behind image_ops: the BGRA to I420 rows in their plain and AVX2 forms, and the
// resampler's passes for the tap tables that allow a cheaper form than the general one.
//
// Internal to the streaming library (image_ops.cpp picks among them); every form gives the same
// integers as the general one. Reentrant, no allocation, no failure: callers pass valid sizes.
// The *_avx2 functions may only be called when cpu_has_avx2() is true.
#pragma once

#include <cstddef>
#include <cstdint>

// A row kernel built twice, for AVX2 and for the baseline, and picked when the library is
// loaded. Not under ThreadSanitizer: the loader runs the picker before the sanitizer's runtime
// is set up, and the program then dies at start.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QUILLON_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define QUILLON_ROW_KERNEL
#endif

namespace quillon::image::kernels {

bool cpu_has_avx2();

// Y of `w` pixels; U and V of `half_w` 2x2 blocks from rows r0 and r1.
void luma_row(const std::uint8_t* src, std::uint8_t* y, std::uint32_t w);
void chroma_row(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* u, std::uint8_t* v,
                std::uint32_t half_w);
void luma_row_avx2(const std::uint8_t* src, std::uint8_t* y, std::uint32_t w);
void chroma_row_avx2(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* u,
                     std::uint8_t* v, std::uint32_t half_w);

// The resampler's intermediate is Q7 (7 fractional bits) per byte lane: for Q14 weights w_t,
//   vertical:   mid = (64 + sum w_t * src_t) >> 7
//   horizontal: out = (2^20 + sum w_t * mid_t) >> 21.
// Where every weight of a table is a multiple of `unit` = 2^k (a shrink by exactly 2 or 4:
// taps (1,3,3,1)/8 and (1,3,5,7,7,5,3,1)/32, edge taps folded onto the edge pixel), the small
// integer taps k_t = w_t / unit give the same results as
//   vertical:   mid = (sum k_t * src_t) << (k - 7)      (exact: the dropped 64 is below 128)
//   horizontal: out = (sum k_t * mid_t + 2^(20-k)) >> (21 - k)
// and the vertical sums stay within 16 bits (at most 32 * 255 << 2 = 32640).

// The fixed taps of a shrink by exactly 2 or 4: (1, 3, 3, 1) and (1, 3, 5, 7, 7, 5, 3, 1).
const std::uint16_t* fixed_taps(int factor);

// One row of the vertical pass with small taps: `taps` source rows `pitch` apart from `src`.
void small_taps_vertical_row(const std::uint8_t* src, size_t pitch, std::uint32_t bytes,
                             const std::uint16_t* k, std::uint32_t taps, int shift,
                             std::uint16_t* out);

// Output pixels [x0, x1) of a row of the horizontal pass for a shrink by exactly `factor` (2 or
// 4), where every tap lies inside the row: pixel x takes the 2 * factor pixels from
// factor * x - factor / 2 with the fixed taps.
void fixed_horizontal_pixels(const std::uint16_t* in, std::uint32_t x0, std::uint32_t x1,
                             int factor, int shift, std::uint8_t* out);
// One output pixel of the horizontal pass with small taps over the pixels from `in`.
void small_taps_pixel(const std::uint16_t* in, const std::uint16_t* k, std::uint32_t taps,
                      int shift, std::uint8_t* out);

// The one-pixel shrink (n to n - 1): output i takes source i and i + 1 with Q14 weights w0, w1.
void two_tap_vertical_row(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t bytes,
                          std::int32_t w0, std::int32_t w1, std::uint16_t* out);
// `w` holds the two weights of each output byte lane k = 4x + c side by side, w[2k] and
// w[2k + 1], so the loop runs along contiguous lanes.
void two_tap_horizontal_row(const std::uint16_t* in, std::uint32_t m, const std::int16_t* w,
                            std::uint8_t* out);

// Every second pixel, from pixel 1: out[i] = in[2i + 1], `m` pixels.
void odd_pixels_row(const std::uint8_t* in, std::uint32_t m, std::uint8_t* out);

}  // namespace quillon::image::kernels
