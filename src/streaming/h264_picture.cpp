/*
 * Builds the encoder's I420 picture from a crop of a captured frame and keeps its resized BGRA and
 * I420 buffers between calls. Each call records the frame's data pointer and number along with the
 * crop and sides. When the next call matches all of these and carries the next number, only the
 * rows the capturer marked as changed are redone; otherwise the whole crop is resized if needed
 * and converted.
 */
#include "streaming/h264_picture.h"

#include <algorithm>

namespace quillon {

const image::I420Image& H264PictureBuilder::build(const platform::FrameView& frame,
                                                  const image::Rect& crop, std::uint32_t width,
                                                  std::uint32_t height) {
  const image::BgraView part =
      image::crop(image::BgraView{frame.data.data(), frame.width, frame.height, frame.pitch}, crop);
  // A frame numbered 0 never counts as following.
  const bool follows =
      frame.number != 0 && frame.number == last_number_ + 1 && frame.data.data() == last_data_ &&
      crop.x == last_crop_.x && crop.y == last_crop_.y && crop.width == last_crop_.width &&
      crop.height == last_crop_.height && width == last_width_ && height == last_height_;
  last_data_ = frame.data.data();
  last_number_ = frame.number;
  last_crop_ = crop;
  last_width_ = width;
  last_height_ = height;
  const bool resize = width != part.width || height != part.height;
  if (!follows) {
    if (resize) resizer_.resize(part, width, height, resized_);
    image::bgra_to_i420(resize ? resized_.view() : part, i420_);
    return i420_;
  }
  // The changed rows, as rows of the crop.
  auto in_crop = [&](std::uint32_t y) {
    // Maps captured rows into crop rows: with a crop at y 100 and height 200, changed rows 50..150
    // become 0..50.
    return std::clamp(y, crop.y, crop.y + crop.height) - crop.y;
  };
  image::RowSpan changed{in_crop(frame.changed_top), in_crop(frame.changed_bottom)};
  // When nothing in the crop changed, the kept picture is returned as it is.
  if (changed.begin >= changed.end) return i420_;
  if (resize) {
    // The resizer returns the output rows affected by the changed input rows, and those are the
    // rows converted.
    changed = resizer_.resize_rows(part, width, height, resized_, changed);
    image::bgra_to_i420_rows(resized_.view(), i420_, changed);
  } else {
    image::bgra_to_i420_rows(part, i420_, changed);
  }
  return i420_;
}

}  // namespace quillon
