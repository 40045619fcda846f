/*
 * Splits an Annex-B access unit into the channel's 0x01 or 0x02 packets and prefixes a JPEG with
 * 0x00, copying the bytes into new packets.
 */
#include "streaming/frame_packets.h"

#include <fmt/format.h>

#include <algorithm>

namespace quillon {

Result<std::vector<FramePacket>> h264_packets(std::span<const std::uint8_t> access_unit,
                                              std::uint64_t frames_sent) {
  std::vector<FramePacket> packets;
  // An empty unit yields no packets and no error.
  if (access_unit.empty()) return packets;
  if (access_unit.size() <= kFragmentPayload) {
    FramePacket p;
    p.reserve(access_unit.size() + 1);
    p.push_back(kH264FramePacket);
    p.insert(p.end(), access_unit.begin(), access_unit.end());
    packets.push_back(std::move(p));
    return packets;
  }
  // Rounded-up division: 40,000 bytes at 15,360 per fragment gives 3 fragments of 15,360, 15,360
  // and 9,280 bytes.
  const size_t count = (access_unit.size() + kFragmentPayload - 1) / kFragmentPayload;
  if (count > kMaxFragments) {
    return err(fmt::format("access unit of {} bytes needs {} fragments (at most {})",
                           access_unit.size(), count, kMaxFragments));
  }
  // Only the low 16 bits are sent, so frame 65,537 gets id 1.
  const auto frame_id = static_cast<std::uint16_t>(frames_sent & 0xFFFF);
  packets.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t begin = i * kFragmentPayload;
    const size_t len = std::min(kFragmentPayload, access_unit.size() - begin);
    FramePacket p;
    p.reserve(kFragmentHeader + len);
    p.push_back(kH264FragmentPacket);
    // Both the index and the count fit a byte because count was checked against 255 above.
    p.push_back(static_cast<std::uint8_t>(i));
    p.push_back(static_cast<std::uint8_t>(count));
    p.push_back(static_cast<std::uint8_t>(frame_id >> 8));
    p.push_back(static_cast<std::uint8_t>(frame_id & 0xFF));
    auto part = access_unit.subspan(begin, len);
    p.insert(p.end(), part.begin(), part.end());
    packets.push_back(std::move(p));
  }
  return packets;
}

FramePacket jpeg_packet(std::span<const std::uint8_t> jpeg) {
  FramePacket p;
  p.reserve(jpeg.size() + 1);
  p.push_back(kJpegPacket);
  p.insert(p.end(), jpeg.begin(), jpeg.end());
  return p;
}

}  // namespace quillon
