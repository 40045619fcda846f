// Locked<T>: one value behind its own reader-writer lock.
//
// Every access takes the lock, reads or changes the value and lets go; nothing is awaited while
// it is held. Thread-safe.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace quillon {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T v) : value_(std::move(v)) {}

  T get() const {
    std::shared_lock lock(mu_);
    return value_;
  }
  void set(T v) {
    std::unique_lock lock(mu_);
    value_ = std::move(v);
  }
  // f(const T&) under the read lock.
  template <class F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(mu_);
    return f(value_);
  }
  // f(T&) under the write lock.
  template <class F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(mu_);
    return f(value_);
  }
  std::shared_mutex& mutex() const { return mu_; }
  T& unsafe_value() { return value_; }  // only with mutex() held
  const T& unsafe_value() const { return value_; }

 private:
  mutable std::shared_mutex mu_;
  T value_{};
};

}  // namespace quillon
