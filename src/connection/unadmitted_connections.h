// UnadmittedConnections: the connections that have not yet shown the token, by peer address in
// order of arrival, at most `per_address` of them per address. A newcomer that finds its address
// full turns the oldest connection of that address away, so a crowd never shuts a newcomer out,
// neither from another address nor from its own (the tunnel's phones all come from loopback).
//
// Thread-safe. A turn-away callback is called at most once, outside the lock, on the thread that
// calls arrive(); it should only hand its work to the connection's own strand. The registry must
// outlive every Place it gave out (the program's Services hold it for the life of the process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quillon {

inline constexpr std::size_t kUnadmittedPerAddress = 64;

class UnadmittedConnections {
 public:
  // One connection's place; giving it up (destroying it) frees it for the next newcomer.
  class Place {
   public:
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    friend class UnadmittedConnections;
    Place(UnadmittedConnections& owner, std::string address, std::uint64_t id)
        : owner_(owner), address_(std::move(address)), id_(id) {}
    UnadmittedConnections& owner_;
    std::string address_;
    std::uint64_t id_;
  };

  explicit UnadmittedConnections(std::size_t per_address = kUnadmittedPerAddress)
      : per_address_(per_address) {}

  // Takes a place for a newcomer from `address`; turns the oldest of that address away first
  // when the address is full. `turn_away` is called if a later newcomer needs the place.
  std::unique_ptr<Place> arrive(const std::string& address, std::function<void()> turn_away);

  // How many connections from `address` hold a place.
  std::size_t count(const std::string& address) const;

 private:
  struct Entry {
    std::uint64_t id;
    std::function<void()> turn_away;
  };
  void leave(const std::string& address, std::uint64_t id);

  const std::size_t per_address_;
  mutable std::mutex mu_;
  std::map<std::string, std::deque<Entry>> by_address_;  // each oldest first
  std::uint64_t next_id_ = 1;
};

}  // namespace quillon
