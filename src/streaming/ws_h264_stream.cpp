#include "streaming/ws_h264_stream.h"

#include <chrono>
#include <thread>

namespace quillon {

void run_ws_h264_stream(std::shared_ptr<std::atomic<bool>> enabled, SharedCaptureRegion,
                        FrameBroadcast) {
  // Capture sessions are not wired up yet; the thread only follows the flag.
  for (;;) {
    (void)enabled->load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace quillon
