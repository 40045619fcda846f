// CaptureRegion: the part of the primary display that the screen streams send, with the phone's
// viewport and quality mode. One optional value for the whole program, shared by the connections
// (which change it) and the streams (which read it every frame) behind SharedCaptureRegion.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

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

// A reader-writer lock over the optional region; held only for the moment of a read or change.
class CaptureRegionCell {
 public:
  std::optional<CaptureRegion> get() const {
    std::shared_lock lock(mu_);
    return value_;
  }
  void set(std::optional<CaptureRegion> v) {
    std::unique_lock lock(mu_);
    value_ = std::move(v);
  }
  // Runs `f` on the stored value under the write lock.
  template <class F>
  void update(F&& f) {
    std::unique_lock lock(mu_);
    f(value_);
  }

 private:
  mutable std::shared_mutex mu_;
  std::optional<CaptureRegion> value_;
};

using SharedCaptureRegion = std::shared_ptr<CaptureRegionCell>;

}  // namespace quillon
