#include "connection/outbox.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

namespace quillon {
namespace asio = boost::asio;

Outbox::Outbox(const asio::any_io_executor& executor) : room_(executor, 1) {}

void Outbox::set_waker(std::function<void()> wake) {
  wake_ = std::move(wake);
}

void Outbox::push(std::string text) {
  if (closed_) return;
  queued_bytes_ += text.size();
  queue_.push_back(std::move(text));
}

Outbox::SourceId Outbox::add_source(std::unique_ptr<OutboxSource> source) {
  if (closed_) return 0;
  source->set_waker(wake_);
  sources_.push_back(Joined{++last_id_, std::move(source)});
  if (wake_) wake_();
  return last_id_;
}

void Outbox::remove_source(SourceId id) {
  drop_sources_if([id](const Joined& j) { return j.id == id; });
}

const OutboxItem* Outbox::begin_write() {
  if (writing_ || closed_) return nullptr;
  if (!queue_.empty()) {
    written_ = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= std::get<std::string>(written_).size();
    if (!full()) (void)room_.try_send(boost::system::error_code{});
  } else if (holding_ || !take_from_sources(written_)) {
    return nullptr;
  }
  writing_ = true;
  return &written_;
}

void Outbox::end_write() {
  writing_ = false;
  written_ = OutboxItem();
}

asio::awaitable<void> Outbox::wait_for_room() {
  while (full() && !closed_)
    (void)co_await room_.async_receive(asio::as_tuple(asio::use_awaitable));
}

void Outbox::close() {
  closed_ = true;
  queue_.clear();
  queued_bytes_ = 0;
  sources_.clear();
  room_.close();
}

// Looks at each source once, from where the last look left off, and takes the first item found.
bool Outbox::take_from_sources(OutboxItem& out) {
  bool taken = false;
  bool ended = false;
  const size_t count = sources_.size();
  for (size_t k = 0; k < count && !taken; ++k) {
    const size_t i = (next_ + k) % count;
    switch (sources_[i].source->take(out)) {
      case TryReceive::kValue:
        next_ = i + 1;
        taken = true;
        break;
      case TryReceive::kClosed:
        sources_[i].ended = true;
        ended = true;
        break;
      case TryReceive::kEmpty:
        break;
    }
  }
  if (ended) drop_sources_if([](const Joined& j) { return j.ended; });
  return taken;
}

// Keeps the turn where it was: the sources before it that go move it back.
template <class Pred>
void Outbox::drop_sources_if(Pred pred) {
  const size_t before_next = std::min(next_, sources_.size());
  next_ -= static_cast<size_t>(std::count_if(
      sources_.begin(), sources_.begin() + static_cast<std::ptrdiff_t>(before_next), pred));
  std::erase_if(sources_, pred);
}

}  // namespace quillon
