/*
 * Wraps one OpenH264 encoder behind a mutex and turns each BGRA or I420 frame into one Annex-B
 * access unit. encode pads odd sides into a reused buffer, converts to I420 and hands off to
 * encode_planes. encode_i420 checks for even sides and goes straight to encode_planes. Both first
 * call follow_size, which swaps in a fresh, uninitialized OpenH264 instance and resets the frame
 * counter when the aligned sides change. encode_planes initializes that instance lazily, forces an
 * intra frame whenever frame_count_ is a multiple of keyframe_interval_, and joins every layer's
 * bytes into the returned vector.
 */
#include "streaming/h264_encoder.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/log.h"

namespace quillon {
namespace {

// Each EncoderPtr reset or destruction runs Uninitialize and then destroys the instance, which is
// what lets follow_size replace an encoder with a plain move-assignment.
struct EncoderDeleter {
  void operator()(ISVCEncoder* e) const {
    e->Uninitialize();
    WelsDestroySVCEncoder(e);
  }
};
using EncoderPtr = std::unique_ptr<ISVCEncoder, EncoderDeleter>;

// Fails when the library returns a nonzero status or leaves the pointer null; the instance it
// returns is not configured yet, since initialize runs later from encode_planes.
Result<EncoderPtr> make_openh264() {
  ISVCEncoder* raw = nullptr;
  const int rv = WelsCreateSVCEncoder(&raw);
  if (rv != 0 || raw == nullptr) return err(fmt::format("WelsCreateSVCEncoder returned {}", rv));
  return EncoderPtr(raw);
}

Status initialize(ISVCEncoder* e, std::uint32_t width, std::uint32_t height) {
  // The limit depends on orientation: the longer side is checked against 3840 and the shorter
  // against 2160, so 2160x3840 passes while 3840x2200 fails.
  const std::uint32_t longer = std::max(width, height), shorter = std::min(width, height);
  if (longer > 3840 || shorter > 2160)
    return err("Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical");
  SEncParamExt param;
  // Zeroing first means any field GetDefaultParams does not set starts at zero rather than holding
  // stack garbage.
  std::memset(&param, 0, sizeof(param));
  if (int rv = e->GetDefaultParams(&param); rv != 0)
    return err(fmt::format("GetDefaultParams failed with status {}", rv));
  param.iUsageType = CAMERA_VIDEO_REAL_TIME;
  param.iPicWidth = static_cast<int>(width);
  param.iPicHeight = static_cast<int>(height);
  param.iTargetBitrate = 5'000'000;
  param.iRCMode = RC_QUALITY_MODE;
  param.fMaxFrameRate = 30.0f;
  param.eSpsPpsIdStrategy = CONSTANT_ID;
  param.iMultipleThreadIdc = 0;
  // With frame skipping off, rate control does not drop pictures to meet the bitrate.
  param.bEnableFrameSkip = false;
  param.bEnableDenoise = false;
  if (int rv = e->InitializeExt(&param); rv != 0)
    return err(fmt::format("InitializeExt failed with status {}", rv));
  int trace = 0;
  if (int rv = e->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace); rv != 0)
    return err(fmt::format("SetOption(ENCODER_OPTION_TRACE_LEVEL) failed with status {}", rv));
  // Must match the iColorFormat that encode_planes puts on every source picture.
  int format = videoFormatI420;
  if (int rv = e->SetOption(ENCODER_OPTION_DATAFORMAT, &format); rv != 0)
    return err(fmt::format("SetOption(ENCODER_OPTION_DATAFORMAT) failed with status {}", rv));
  return {};
}

// The NAL unit types of an Annex-B access unit, in order, for the log.
std::string nal_types(const std::vector<std::uint8_t>& au) {
  // Scans for 3-byte and 4-byte start codes and reports the low 5 bits of the byte after each; for
  // 00 00 00 01 65 it adds 5. The bound i + 4 < size keeps au[i + 4] readable for the 4-byte case.
  std::string out = "[";
  size_t i = 0;
  bool first = true;
  auto add = [&](std::uint8_t b) {
    out += fmt::format("{}{}", first ? "" : ", ", b & 0x1f);
    first = false;
  };
  while (i + 4 < au.size()) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      add(au[i + 3]);
      // Skipping only the start code leaves the header byte to be scanned as an ordinary byte on
      // the next pass.
      i += 3;
    } else if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 0 && au[i + 3] == 1) {
      add(au[i + 4]);
      i += 4;
    } else {
      ++i;
    }
  }
  return out + "]";
}

}  // namespace

// mu guards the encoder together with initialized and the init sides, which record what the
// current instance was configured for; padded and i420 are scratch reused by encode.
struct H264Encoder::Impl {
  std::mutex mu;
  EncoderPtr encoder;  // guarded by mu
  bool initialized = false;
  std::uint32_t init_width = 0, init_height = 0;
  // Reused from frame to frame so that only the output reaches the heap each time.
  image::BgraImage padded;
  image::I420Image i420;
};

Result<std::unique_ptr<H264Encoder>> H264Encoder::create(std::uint32_t width,
                                                         std::uint32_t height) {
  auto e = make_openh264();
  if (!e) return err("Failed to create H.264 encoder: " + e.error());
  // Plain new because the constructor is private and std::make_unique cannot reach it.
  std::unique_ptr<H264Encoder> enc(new H264Encoder());
  enc->impl_ = std::make_unique<Impl>();
  enc->impl_->encoder = std::move(*e);
  // Sides are stored aligned: 1366x767 becomes 1366x768, and 0 or 1 becomes 2.
  enc->width_ = align_side(width);
  enc->height_ = align_side(height);
  log_out("[H264] Encoder created: {}x{} (aligned: {}x{})", width, height, enc->width_,
          enc->height_);
  return enc;
}

H264Encoder::~H264Encoder() = default;

// Returns at once when the sides are unchanged. The new instance is created before the lock is
// taken, so if creation fails, the old encoder and sizes stay as they were and the next call tries
// again.
Status H264Encoder::follow_size(std::uint32_t aligned_width, std::uint32_t aligned_height) {
  if (aligned_width == width_ && aligned_height == height_) return {};
  log_out("[H264] Resolution changed: {}x{} -> {}x{}", width_, height_, aligned_width,
          aligned_height);
  auto e = make_openh264();
  if (!e) return err("Failed to recreate encoder: " + e.error());
  {
    std::lock_guard lock(impl_->mu);
    impl_->encoder = std::move(*e);  // the old instance is uninitialized and destroyed here
    // Clearing the flag makes encode_planes configure the fresh instance on its next frame.
    impl_->initialized = false;
  }
  width_ = aligned_width;
  height_ = aligned_height;
  // With the count back at 0, the first frame of the new instance is forced intra, since 0 % 15 ==
  // 0.
  frame_count_ = 0;
  keyframe_logged_ = false;
  return {};
}

Result<std::vector<std::uint8_t>> H264Encoder::encode(const std::uint8_t* bgra, size_t size,
                                                      std::uint32_t width, std::uint32_t height) {
  const std::uint32_t aw = align_side(width), ah = align_side(height);
  if (auto s = follow_size(aw, ah); !s) return err(s.error());
  // The expected size uses the caller's unpadded sides: a 3x2 frame must be 24 bytes.
  const std::uint64_t expected = static_cast<std::uint64_t>(width) * 4 * height;
  if (size != expected)
    return err(fmt::format("BGRA data size mismatch: expected {} bytes ({}x{}x4), got {} bytes",
                           expected, width, height, size));
  image::BgraView src{bgra, width, height, static_cast<size_t>(width) * 4};
  // Example: a 5x3 frame becomes 6x4, with each of the 3 rows copying 20 bytes into a 24-byte row.
  // Zeroing the whole buffer first keeps the padding black whatever an earlier frame left in the
  // reused buffer.
  if (aw != width || ah != height) {
    // Odd sides: the extra column and row stay zero (black, alpha 0).
    image::BgraImage& padded = impl_->padded;
    padded.reset(aw, ah);
    std::memset(padded.pixels.data(), 0, padded.pixels.size());
    for (std::uint32_t y = 0; y < height; ++y)
      std::memcpy(padded.pixels.data() + static_cast<size_t>(y) * aw * 4,
                  bgra + static_cast<size_t>(y) * width * 4, static_cast<size_t>(width) * 4);
    src = padded.view();
  }
  image::bgra_to_i420(src, impl_->i420);
  return encode_planes(impl_->i420);
}

Result<std::vector<std::uint8_t>> H264Encoder::encode_i420(const image::I420Image& picture) {
  // Only even sides match what align_side produces, so width_ and height_ then equal the picture's
  // sides and the half-width chroma strides hold.
  if (picture.width % 2 != 0 || picture.height % 2 != 0 || picture.width == 0 ||
      picture.height == 0)
    return err(fmt::format("I420 picture sides must be even and nonzero, got {}x{}", picture.width,
                           picture.height));
  if (auto s = follow_size(picture.width, picture.height); !s) return err(s.error());
  return encode_planes(picture);
}

Result<std::vector<std::uint8_t>> H264Encoder::encode_planes(const image::I420Image& picture) {
  // The lock is held for the whole encode, so force_keyframe from another thread waits until the
  // frame is done.
  std::lock_guard lock(impl_->mu);
  ISVCEncoder* e = impl_->encoder.get();
  if (e == nullptr) return err("Encoder not initialized");
  // With an interval of 15, frames 0, 15, 30 and so on are forced intra.
  const bool keyframe = frame_count_ % keyframe_interval_ == 0;
  if (keyframe) {
    e->ForceIntraFrame(true);
    if (!keyframe_logged_) log_out("[H264] Forcing keyframe at frame {}", frame_count_);
    keyframe_logged_ = true;
  }
  // Configures the instance on its first frame after create or follow_size; if that fails,
  // initialized stays false and the next call retries.
  if (!impl_->initialized || impl_->init_width != width_ || impl_->init_height != height_) {
    if (auto s = initialize(e, width_, height_); !s) return err("Encode error: " + s.error());
    impl_->initialized = true;
    impl_->init_width = width_;
    impl_->init_height = height_;
  }
  SSourcePicture pic;
  std::memset(&pic, 0, sizeof(pic));
  pic.iColorFormat = videoFormatI420;
  pic.iPicWidth = static_cast<int>(width_);
  pic.iPicHeight = static_cast<int>(height_);
  // Strides treat the planes as packed: for width 1366, Y uses 1366 and U and V use 683.
  pic.iStride[0] = static_cast<int>(width_);
  pic.iStride[1] = static_cast<int>(width_ / 2);
  pic.iStride[2] = static_cast<int>(width_ / 2);
  pic.iStride[3] = 0;
  // OpenH264 reads the source picture only; its interface is not const-correct.
  pic.pData[0] = const_cast<std::uint8_t*>(picture.y());
  pic.pData[1] = const_cast<std::uint8_t*>(picture.u());
  pic.pData[2] = const_cast<std::uint8_t*>(picture.v());
  pic.uiTimeStamp = 0;
  SFrameBSInfo info;
  std::memset(&info, 0, sizeof(info));
  if (int rv = e->EncodeFrame(&pic, &info); rv != 0)
    return err(fmt::format("Encode error: EncodeFrame failed with status {}", rv));

  std::vector<std::uint8_t> out;
  size_t total = 0;
  // A first pass sums every NAL length so the output is allocated once. The second pass copies
  // each layer's NAL units as one run from pBsBuf. With no layers, the result is empty but the
  // frame still counts.
  for (int l = 0; l < info.iLayerNum; ++l)
    for (int n = 0; n < info.sLayerInfo[l].iNalCount; ++n)
      total += static_cast<size_t>(info.sLayerInfo[l].pNalLengthInByte[n]);
  out.reserve(total);
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    size_t len = 0;
    for (int n = 0; n < layer.iNalCount; ++n) len += static_cast<size_t>(layer.pNalLengthInByte[n]);
    out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + len);
  }
  // The counter advances only after a successful encode, so a failed frame keeps its number and
  // its keyframe decision on retry.
  ++frame_count_;
  keyframe_logged_ = false;
  // Logs every keyframe and every 30th frame.
  if (keyframe || frame_count_ % 30 == 0)
    log_out("[H264] Encoded frame {}: {} bytes (keyframe: {}, NALs: {})", frame_count_, out.size(),
            keyframe, nal_types(out));
  return out;
}

// Does not touch frame_count_, so the periodic keyframe schedule is unchanged; it does nothing
// when there is no encoder.
void H264Encoder::force_keyframe() {
  std::lock_guard lock(impl_->mu);
  if (impl_->encoder) impl_->encoder->ForceIntraFrame(true);
}

}  // namespace quillon
