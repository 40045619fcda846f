// DesktopEvents: raises named events with a JSON payload to every listener of the desktop page.
//
// emit() may be called from any thread; a failed raise is dropped silently. The handle is shared
// by every task that raises events and outlives none of them (shared_ptr).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quillon {

class DesktopEvents {
 public:
  virtual ~DesktopEvents() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

using AppHandle = std::shared_ptr<DesktopEvents>;

}  // namespace quillon
