/*
 * Keeps a ring of kSlots shared frames indexed by an ever-growing sequence number, with one mutex
 * guarding the ring, the tail and the map of receiver ids to wakers. subscribe registers an id and
 * starts the receiver at the current tail. send stores at tail modulo kSlots, advances the tail
 * and calls the wakers after unlocking. A receiver reads by comparing its own position with the
 * tail, and removes its id when reset, moved over or destroyed.
 */
#include "streaming/frame_broadcast.h"

#include <utility>

namespace quillon {

FrameReceiver::FrameReceiver(std::shared_ptr<Shared> s, std::uint64_t id, std::uint64_t next)
    : shared_(std::move(s)), id_(id), next_(next) {}

FrameReceiver::FrameReceiver(FrameReceiver&& o) noexcept
    : shared_(std::move(o.shared_)), id_(o.id_), next_(o.next_) {}

FrameReceiver& FrameReceiver::operator=(FrameReceiver&& o) noexcept {
  if (this != &o) {
    reset();
    shared_ = std::move(o.shared_);
    id_ = o.id_;
    next_ = o.next_;
  }
  return *this;
}

FrameReceiver::~FrameReceiver() {
  reset();
}

void FrameReceiver::reset() {
  if (!shared_) return;
  std::function<void()> dropped;  // destroyed outside the lock
  {
    std::lock_guard lock(shared_->mu);
    auto it = shared_->receivers.find(id_);
    if (it != shared_->receivers.end()) {
      dropped = std::move(it->second);
      shared_->receivers.erase(it);
    }
  }
  shared_.reset();
}

FrameReceiver::Item FrameReceiver::try_receive() {
  Item item;
  std::lock_guard lock(shared_->mu);
  const std::uint64_t tail = shared_->tail;
  // The oldest sequence still held: with tail 5 and 2 slots, frames 3 and 4 remain, so a receiver
  // at 1 gets kLagged with missed 2 and resumes at 3.
  const std::uint64_t oldest = tail > FrameBroadcast::kSlots ? tail - FrameBroadcast::kSlots : 0;
  if (next_ < oldest) {
    item.status = Status::kLagged;
    item.missed = oldest - next_;
    next_ = oldest;
    return item;
  }
  if (next_ == tail) return item;  // kEmpty
  item.status = Status::kFrame;
  item.frame = shared_->slots[next_ % FrameBroadcast::kSlots];
  ++next_;
  return item;
}

bool FrameReceiver::ready() const {
  std::lock_guard lock(shared_->mu);
  return next_ != shared_->tail;
}

void FrameReceiver::set_waker(std::function<void()> waker) {
  std::lock_guard lock(shared_->mu);
  shared_->receivers[id_] = std::move(waker);
}

FrameBroadcast::FrameBroadcast() : shared_(std::make_shared<FrameReceiver::Shared>()) {}

FrameReceiver FrameBroadcast::subscribe() const {
  std::lock_guard lock(shared_->mu);
  std::uint64_t id = shared_->next_id++;
  // A null waker until set_waker; send skips it.
  shared_->receivers.emplace(id, nullptr);
  return FrameReceiver(shared_, id, shared_->tail);
}

size_t FrameBroadcast::receiver_count() const {
  std::lock_guard lock(shared_->mu);
  return shared_->receivers.size();
}

Status FrameBroadcast::send(std::vector<std::uint8_t> frame) const {
  auto value = std::make_shared<const std::vector<std::uint8_t>>(std::move(frame));
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(shared_->mu);
    // An empty map means no live receiver; the frame is not stored.
    if (shared_->receivers.empty()) return err("channel closed");
    shared_->slots[shared_->tail % kSlots] = std::move(value);
    ++shared_->tail;
    wakers.reserve(shared_->receivers.size());
    // Wakers are copied so they run after the lock is released, where a waker may call ready or
    // try_receive, which lock the same mutex.
    for (auto& [id, w] : shared_->receivers)
      if (w) wakers.push_back(w);
  }
  for (auto& w : wakers) w();
  return {};
}

}  // namespace quillon
