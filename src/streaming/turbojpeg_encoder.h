// JpegEncoder: JPEG files from 4-byte pixels through libjpeg-turbo's TurboJPEG API (4:2:0,
// baseline).
//
// Takes rows with any pitch, so a part of a captured frame is encoded in place. The output buffer
// is kept between calls; the returned span is valid until the next encode or destruction.
// One thread at a time. Failures come back as TurboJPEG's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"

namespace quillon {

enum class PixelOrder { kBgrx, kRgbx };

class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // `pixels` points at the first pixel; rows are `pitch` bytes apart; quality 1 to 100.
  Result<std::span<const std::uint8_t>> encode(const std::uint8_t* pixels, std::uint32_t width,
                                               std::uint32_t height, size_t pitch, PixelOrder order,
                                               int quality);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillon
