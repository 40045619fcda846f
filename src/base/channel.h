// Channel<T>: a first-in first-out queue between threads and tasks, bounded or unbounded.
//
// Any number of Senders, one Receiver. The Receiver is polled with try_receive() and can register
// a waker that is called (on the sending thread, outside the lock) whenever a value arrives or the
// channel ends, so an asynchronous loop can sleep until one of several channels is ready without
// polling. Threads that want to block use Receiver::receive() or Sender::send_blocking().
//
// The channel ends for the Receiver when every Sender is gone and the queue is drained; a send
// fails once the Receiver is gone. All members are thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillon {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable cv_items;  // receiver waits for items
  std::condition_variable cv_space;  // blocking senders wait for space
  std::deque<T> items;
  size_t capacity = 0;  // 0: unbounded
  size_t senders = 0;
  bool receiver_alive = true;
  std::function<void()> waker;

  void wake(std::unique_lock<std::mutex>& lock) {
    std::function<void()> w = waker;
    lock.unlock();
    cv_items.notify_one();
    if (w) w();
  }
};

}  // namespace detail

enum class TryReceive { kValue, kEmpty, kClosed };

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { add(); }
  Sender(const Sender& o) : s_(o.s_) { add(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value unless the channel is full or has no receiver. Returns false then.
  bool try_send(T value) const {
    if (!s_) return false;
    std::unique_lock lock(s_->mu);
    if (!s_->receiver_alive) return false;
    if (s_->capacity != 0 && s_->items.size() >= s_->capacity) return false;
    s_->items.push_back(std::move(value));
    s_->wake(lock);
    return true;
  }

  // Waits for room (bounded channels), then queues. Returns false when the receiver is gone.
  // For threads only: never call it from a task of the asynchronous runtime.
  bool send_blocking(T value) const {
    if (!s_) return false;
    std::unique_lock lock(s_->mu);
    s_->cv_space.wait(lock, [&] {
      return !s_->receiver_alive || s_->capacity == 0 || s_->items.size() < s_->capacity;
    });
    if (!s_->receiver_alive) return false;
    s_->items.push_back(std::move(value));
    s_->wake(lock);
    return true;
  }

  bool receiver_alive() const {
    if (!s_) return false;
    std::lock_guard lock(s_->mu);
    return s_->receiver_alive;
  }

 private:
  void add() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  void release() {
    if (!s_) return;
    std::unique_lock lock(s_->mu);
    if (--s_->senders == 0) s_->wake(lock);
    s_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  explicit operator bool() const { return s_ != nullptr; }

  // Takes the oldest value into `out` when there is one.
  TryReceive try_receive(T& out) {
    std::unique_lock lock(s_->mu);
    if (!s_->items.empty()) {
      out = std::move(s_->items.front());
      s_->items.pop_front();
      lock.unlock();
      s_->cv_space.notify_one();
      return TryReceive::kValue;
    }
    return s_->senders == 0 ? TryReceive::kClosed : TryReceive::kEmpty;
  }

  // True when try_receive would not answer kEmpty.
  bool ready() const {
    std::lock_guard lock(s_->mu);
    return !s_->items.empty() || s_->senders == 0;
  }

  // Blocks until a value arrives; nullopt once the channel has ended. For threads only.
  std::optional<T> receive() {
    std::unique_lock lock(s_->mu);
    s_->cv_items.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
    if (s_->items.empty()) return std::nullopt;
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    lock.unlock();
    s_->cv_space.notify_one();
    return v;
  }

  // Called after every arrival and at the end of the channel; may run on any thread.
  void set_waker(std::function<void()> waker) {
    std::lock_guard lock(s_->mu);
    s_->waker = std::move(waker);
  }

 private:
  void close() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      s_->waker = nullptr;
      s_->items.clear();
    }
    s_->cv_space.notify_all();
    s_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

// capacity 0 makes an unbounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>();
  s->capacity = capacity;
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace quillon
