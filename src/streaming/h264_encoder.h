// H264Encoder: one BGRA frame in, one H.264 access unit (Annex-B) out, through OpenH264 at
// 5 Mbit/s and 30 fps. Odd sides are padded to even; an intra frame every 15 frames; a new
// OpenH264 instance when the frame size changes. OpenH264 refuses pictures with a side under
// kMinSide, so the streams never hand it smaller ones.
//
// Not shared between threads without the owner's own lock; force_keyframe() may be called while
// another thread holds a reference under that lock. Failures are returned as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/result.h"
#include "streaming/image_ops.h"

namespace quillon {

class H264Encoder {
 public:
  static Result<std::unique_ptr<H264Encoder>> create(std::uint32_t width, std::uint32_t height);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // `bgra` holds width * 4 * height bytes, rows packed with nothing between them.
  Result<std::vector<std::uint8_t>> encode(const std::uint8_t* bgra, size_t size,
                                           std::uint32_t width, std::uint32_t height);

  // The same steps for a picture that is already I420 with even sides (as bgra_to_i420 makes it):
  // no padding and no conversion. Lets a stream convert straight from the captured frame.
  Result<std::vector<std::uint8_t>> encode_i420(const image::I420Image& picture);

  // Asks for an intra frame at the next encode.
  void force_keyframe();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint64_t frame_count() const { return frame_count_; }

  static constexpr std::uint32_t kMinSide = 16;

  static std::uint32_t align_side(std::uint32_t s) {
    std::uint32_t a = (s + 1) & ~1u;
    return a < 3 ? 2 : a;
  }

 private:
  struct Impl;
  H264Encoder() = default;
  Status follow_size(std::uint32_t aligned_width, std::uint32_t aligned_height);
  Result<std::vector<std::uint8_t>> encode_planes(const image::I420Image& picture);
  std::unique_ptr<Impl> impl_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint64_t frame_count_ = 0;
  // The forcing line of this frame_count_ is printed; a frame that fails is not counted, so its
  // retries would print it again and again.
  bool keyframe_logged_ = false;
  static constexpr std::uint64_t keyframe_interval_ = 15;
};

}  // namespace quillon
