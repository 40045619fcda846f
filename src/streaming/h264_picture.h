// H264PictureBuilder: the picture that both H.264 streams hand the encoder, made from a captured
// frame: the crop taken straight from the captured BGRA, resized (triangle filter) to the
// stream's sides only where they differ from the crop's, and converted to I420 in one pass. The
// same pixels as converting the crop to RGBA, resizing and swapping back to BGRA.
//
// One per capture loop, used from its thread only. It keeps its pictures between frames: when a
// frame follows the one it built last (the capturer's next frame, same crop and sides), it redoes
// only the rows that depend on the rows the capturer read anew. Nothing fails: the caller checks
// that the crop lies inside the frame and that the sides are even.
#pragma once

#include <cstdint>

#include "platform/screen_capture.h"
#include "streaming/image_ops.h"

namespace quillon {

class H264PictureBuilder {
 public:
  // The I420 picture of `crop` at `width` x `height`; valid until the next build.
  const image::I420Image& build(const platform::FrameView& frame, const image::Rect& crop,
                                std::uint32_t width, std::uint32_t height);

 private:
  image::TriangleResizer resizer_;
  image::BgraImage resized_;
  image::I420Image i420_;
  // What the kept pictures were made from.
  const std::uint8_t* last_data_ = nullptr;
  std::uint64_t last_number_ = 0;
  image::Rect last_crop_;
  std::uint32_t last_width_ = 0;
  std::uint32_t last_height_ = 0;
};

}  // namespace quillon
