// Screen capture of the primary display.
//
// open_primary_display() picks the display; create_capturer() makes a capturer on it. A new
// capturer's first poll gives the current picture; later polls give "would block" until the
// screen changes inside the captured area, as desktop duplication does. A changed display size
// or a lost display is an error, not "would block".
//
// A capturer is used from one thread at a time; it owns its X connection and shared memory,
// which it frees when destroyed. Frames are BGRA, with a row pitch of width * 4 rounded up to a
// multiple of 128 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "platform/display.h"

namespace quillon::platform {

inline constexpr size_t capture_row_pitch(std::uint32_t width) {
  return (static_cast<size_t>(width) * 4 + 127) & ~static_cast<size_t>(127);
}

struct CaptureDisplay {
  DisplayRect rect;
};

// A view of the newest frame; valid until the next poll or the capturer's destruction. A
// capturer's frames hold pitch * height bytes; a consumer checks the extent before it reads.
struct FrameView {
  std::span<const std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  size_t pitch = 0;  // capture_row_pitch(width)
  // Rows [changed_top, changed_bottom) were read anew; every other row holds the same bytes as
  // in the previous frame of this capturer (all rows on its first frame). `number` counts the
  // capturer's frames from 1, so that a consumer can tell whether it saw the previous one.
  std::uint32_t changed_top = 0;
  std::uint32_t changed_bottom = 0;
  std::uint64_t number = 0;
};

enum class PollResult { kFrame, kWouldBlock, kError };

class ScreenCapturer {
 public:
  virtual ~ScreenCapturer() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // kFrame fills `frame`; kError fills `error`.
  virtual PollResult poll(FrameView& frame, std::string& error) = 0;
};

Result<CaptureDisplay> open_primary_display();
Result<std::unique_ptr<ScreenCapturer>> create_capturer(const CaptureDisplay& display);

}  // namespace quillon::platform
