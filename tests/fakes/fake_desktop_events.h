// FakeDesktopEvents: records every raised event, in order, for tests. Thread-safe; wait_for
// lets a test wait until a background thread has raised enough of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop_events.h"

namespace quillon::test {

struct RaisedEvent {
  std::string name;
  std::string payload;
};

class FakeDesktopEvents : public DesktopEvents {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), std::move(payload_json)});
    cv_.notify_all();
  }

  std::vector<RaisedEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // Waits until at least n events were raised; false when that did not happen in time.
  bool wait_for(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RaisedEvent> events_;
};

}  // namespace quillon::test
