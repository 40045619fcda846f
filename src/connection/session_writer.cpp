// The session's writer: one WebSocket message at a time, the queued messages first, then the
// sources in turn (frames, ICE candidates, terminal output) while no message is being handled.
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

#include "connection/session.h"
#include "protocol/protocol.h"

namespace quillon {
namespace asio = boost::asio;

void Session::send(const WsMessage& message) {
  if (closed_) return;
  std::string text = to_json_text(message);
  queued_bytes_ += text.size();
  queue_.push_back(std::move(text));
  write_next();
}

std::function<void()> Session::writer_waker() {
  return [weak = weak_from_this()] {
    if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->write_next(); });
  };
}

void Session::write_next() {
  if (writing_ || closed_) return;
  if (!queue_.empty()) {
    written_text_ = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= written_text_.size();
    if (queued_bytes_ <= kQueuedBytesLimit) (void)room_.try_send(boost::system::error_code{});
    write_text();
    return;
  }
  if (!handling_) (void)take_source_item();
}

// Takes the next item of the first source that has one, starting from the one after the source
// taken last, and starts its write.
bool Session::take_source_item() {
  for (int k = 0; k < 3; ++k) {
    const int source = (next_source_ + k) % 3;
    switch (source) {
      case 0: {
        if (!frames_) break;
        auto item = frames_.try_receive();
        if (item.status == FrameReceiver::Status::kLagged) item = frames_.try_receive();
        if (item.status != FrameReceiver::Status::kFrame) break;
        next_source_ = source + 1;
        write_frame(std::move(item.frame));
        return true;
      }
      case 1: {
        std::string candidate;
        if (!ice_candidates_ || ice_candidates_.try_receive(candidate) != TryReceive::kValue) break;
        next_source_ = source + 1;
        written_text_ = to_json_text(msg::WebRTCIceCandidate{std::move(candidate)});
        write_text();
        return true;
      }
      case 2: {
        if (!terminal_output_) break;
        std::string chunk;
        const TryReceive got = terminal_output_.try_receive(chunk);
        if (got == TryReceive::kClosed) {
          terminal_output_ = Receiver<std::string>();  // the terminal's reader has stopped
          break;
        }
        if (got != TryReceive::kValue) break;
        next_source_ = source + 1;
        written_text_ = to_json_text(msg::PtyOutput{std::move(chunk)});
        write_text();
        return true;
      }
    }
  }
  return false;
}

void Session::write_text() {
  writing_ = true;
  ws_.text(true);
  ws_.async_write(asio::buffer(written_text_),
                  [self = shared_from_this()](boost::system::error_code, std::size_t) {
                    // A message that cannot be sent is dropped.
                    self->writing_ = false;
                    self->written_text_ = std::string();
                    self->write_next();
                  });
}

void Session::write_frame(Frame frame) {
  writing_ = true;
  written_frame_ = std::move(frame);
  ws_.binary(true);
  ws_.async_write(asio::buffer(*written_frame_),
                  [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                    self->writing_ = false;
                    self->written_frame_.reset();
                    if (ec) {
                      self->close_connection();  // the phone can no longer be sent frames
                      return;
                    }
                    self->write_next();
                  });
}

}  // namespace quillon
