#include "connection/features/screen_feature.h"

#include <memory>
#include <utility>

namespace quillon {

namespace {

class FrameSource final : public OutboxSource {
 public:
  explicit FrameSource(FrameReceiver frames) : frames_(std::move(frames)) {}

  void set_waker(std::function<void()> wake) override { frames_.set_waker(std::move(wake)); }

  // A phone that lagged goes on at the oldest frame still held.
  TryReceive take(OutboxItem& out) override {
    auto item = frames_.try_receive();
    if (item.status == FrameReceiver::Status::kLagged) item = frames_.try_receive();
    if (item.status == FrameReceiver::Status::kClosed) return TryReceive::kClosed;
    if (item.status != FrameReceiver::Status::kFrame) return TryReceive::kEmpty;
    out = std::move(item.frame);
    return TryReceive::kValue;
  }

 private:
  FrameReceiver frames_;
};

}  // namespace

// Subscribes before the last subscription goes, so that the stream never sees a moment without a
// receiver in which its send would fail.
void ScreenFeature::watch() {
  auto source = std::make_unique<FrameSource>(frames_.subscribe());
  stop();
  source_ = outbox_.add_source(std::move(source));
}

void ScreenFeature::stop() {
  outbox_.remove_source(std::exchange(source_, 0));
}

}  // namespace quillon
