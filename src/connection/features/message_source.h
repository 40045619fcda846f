// MessageSource: an OutboxSource over a channel of texts, each of which goes to the phone as the
// message `Message{text}` (a terminal's output, a WebRTC session's local candidates). It ends when
// the channel ends; dropping it closes the channel's receiving end.
#pragma once

#include <string>
#include <utility>

#include "base/channel.h"
#include "connection/outbox.h"
#include "protocol/protocol.h"

namespace quillon {

template <class Message>
class MessageSource final : public OutboxSource {
 public:
  explicit MessageSource(Receiver<std::string> texts) : texts_(std::move(texts)) {}

  void set_waker(std::function<void()> wake) override { texts_.set_waker(std::move(wake)); }

  TryReceive take(OutboxItem& out) override {
    std::string text;
    const TryReceive got = texts_.try_receive(text);
    if (got == TryReceive::kValue) out = to_json_text(Message{std::move(text)});
    return got;
  }

 private:
  Receiver<std::string> texts_;
};

}  // namespace quillon
