/*
 * Wraps a TurboJPEG compressor and an output buffer that grows but is never shrunk. The handle is
 * created once and freed with Impl. Each encode writes into the buffer sized for the worst case
 * and returns a span into it.
 */
#include "streaming/turbojpeg_encoder.h"

#include <turbojpeg.h>

#include <vector>

namespace quillon {

struct JpegEncoder::Impl {
  tjhandle handle = nullptr;
  std::vector<unsigned char> out;
  ~Impl() {
    if (handle != nullptr) tjDestroy(handle);
  }
};

// A null handle is kept, and every encode call reports it.
JpegEncoder::JpegEncoder() : impl_(std::make_unique<Impl>()) {
  impl_->handle = tjInitCompress();
}

JpegEncoder::~JpegEncoder() = default;

Result<std::span<const std::uint8_t>> JpegEncoder::encode(const std::uint8_t* pixels,
                                                          std::uint32_t width, std::uint32_t height,
                                                          size_t pitch, PixelOrder order,
                                                          int quality) {
  if (impl_->handle == nullptr) return err("TurboJPEG could not be initialized");
  // The buffer is sized for the largest possible 4:2:0 JPEG of this size.
  const unsigned long cap =
      tjBufSize(static_cast<int>(width), static_cast<int>(height), TJSAMP_420);
  if (cap == static_cast<unsigned long>(-1)) return err(tjGetErrorStr2(impl_->handle));
  // The buffer is ours and big enough for the worst case, so TurboJPEG never reallocates it.
  if (impl_->out.size() < cap) impl_->out.resize(cap);
  unsigned char* buf = impl_->out.data();
  unsigned long size = cap;
  const int format = order == PixelOrder::kBgrx ? TJPF_BGRX : TJPF_RGBX;
  // With TJFLAG_NOREALLOC, TurboJPEG writes into buf in place and sets size to the bytes it used.
  if (tjCompress2(impl_->handle, pixels, static_cast<int>(width), static_cast<int>(pitch),
                  static_cast<int>(height), format, &buf, &size, TJSAMP_420, quality,
                  TJFLAG_NOREALLOC) != 0) {
    return err(tjGetErrorStr2(impl_->handle));
  }
  // The span points into out, so the next encode can overwrite it.
  return std::span<const std::uint8_t>(buf, size);
}

}  // namespace quillon
