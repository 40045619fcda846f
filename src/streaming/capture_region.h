// CaptureRegion: the part of the primary display that the screen streams send, with the phone's
// viewport and quality mode. One optional value for the whole program, shared by the connections
// (which change it) and the streams (which read it every frame) behind SharedCaptureRegion.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/locked.h"

namespace quillon {

struct CaptureRegion {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t viewport_x = 0;
  std::int32_t viewport_y = 0;
  std::int32_t viewport_width = 0;
  std::int32_t viewport_height = 0;
  std::string quality_mode;

  bool operator==(const CaptureRegion&) const = default;
};

// The program's one region, behind a reader-writer lock held only for the moment of a read or
// change.
using CaptureRegionCell = Locked<std::optional<CaptureRegion>>;
using SharedCaptureRegion = std::shared_ptr<CaptureRegionCell>;

}  // namespace quillon
