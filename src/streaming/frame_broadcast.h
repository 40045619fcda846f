// FrameBroadcast: the channel of encoded frames from the WebSocket stream thread to every
// connection that shares the screen.
//
// It keeps the 2 newest frames. A receiver gets, in order, each frame sent after it subscribed.
// A receiver more than 2 frames behind is told once that it lagged (with the number it missed)
// and then resumes at the oldest frame still held. A send while no receiver exists discards the
// frame and fails with "channel closed".
//
// Senders and receivers may be used from any thread. A receiver can register a waker that is
// called on the sending thread after each send, so a connection loop sleeps until frames arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/result.h"

namespace quillon {

using Frame = std::shared_ptr<const std::vector<std::uint8_t>>;

class FrameBroadcast;

class FrameReceiver {
 public:
  enum class Status { kFrame, kLagged, kEmpty, kClosed };
  struct Item {
    Status status = Status::kEmpty;
    Frame frame;               // kFrame
    std::uint64_t missed = 0;  // kLagged
  };

  FrameReceiver() = default;
  FrameReceiver(FrameReceiver&& o) noexcept;
  FrameReceiver& operator=(FrameReceiver&& o) noexcept;
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;
  ~FrameReceiver();

  explicit operator bool() const { return shared_ != nullptr; }

  Item try_receive();
  bool ready() const;
  void set_waker(std::function<void()> waker);

 private:
  friend class FrameBroadcast;
  struct Shared;
  FrameReceiver(std::shared_ptr<Shared> s, std::uint64_t id, std::uint64_t next);
  void reset();

  std::shared_ptr<Shared> shared_;
  std::uint64_t id_ = 0;
  std::uint64_t next_ = 0;
};

class FrameBroadcast {
 public:
  static constexpr size_t kSlots = 2;

  FrameBroadcast();

  // A new receiver that sees only frames sent from now on.
  FrameReceiver subscribe() const;

  size_t receiver_count() const;

  // Fails with "channel closed" when nobody subscribes; the frame is then dropped.
  Status send(std::vector<std::uint8_t> frame) const;

 private:
  std::shared_ptr<FrameReceiver::Shared> shared_;
};

struct FrameReceiver::Shared {
  mutable std::mutex mu;
  Frame slots[FrameBroadcast::kSlots];
  std::uint64_t tail = 0;  // sequence number of the next frame to be sent
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> receivers;  // id -> waker (may be empty)
};

}  // namespace quillon
