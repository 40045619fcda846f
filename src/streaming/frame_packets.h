// Frame packets of the "screen" data channel: one data-channel message each, a kind byte first.
//
//   0x00  JPEG frame: the whole JPEG file follows (at most kMaxJpegBytes).
//   0x01  whole H.264 frame: one Annex-B access unit of 1 to kFragmentPayload bytes follows.
//   0x02  fragment: index (u8, from 0), count (u8), frame id (u16, big-endian), then its part of
//         the access unit: kFragmentPayload bytes except in the last fragment.
//
// Pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace quillon {

using FramePacket = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kJpegPacket = 0x00;
inline constexpr std::uint8_t kH264FramePacket = 0x01;
inline constexpr std::uint8_t kH264FragmentPacket = 0x02;
inline constexpr size_t kFragmentPayload = 15360;
inline constexpr size_t kFragmentHeader = 5;
inline constexpr size_t kMaxFragments = 255;
inline constexpr size_t kMaxJpegBytes = 64512;

// The packets of one access unit: none when it is empty, one 0x01 packet up to kFragmentPayload
// bytes, else 0x02 fragments with frame id `frames_sent` modulo 65,536. An access unit that needs
// more than 255 fragments cannot be described by the count byte and is refused.
Result<std::vector<FramePacket>> h264_packets(std::span<const std::uint8_t> access_unit,
                                              std::uint64_t frames_sent);

FramePacket jpeg_packet(std::span<const std::uint8_t> jpeg);

}  // namespace quillon
