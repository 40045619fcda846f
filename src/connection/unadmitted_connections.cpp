#include "connection/unadmitted_connections.h"

#include <algorithm>
#include <vector>

namespace quillon {

UnadmittedConnections::Place::~Place() {
  owner_.leave(address_, id_);
}

std::unique_ptr<UnadmittedConnections::Place> UnadmittedConnections::arrive(
    const std::string& address, std::function<void()> turn_away) {
  std::vector<std::function<void()>> turned_away;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    auto& queue = by_address_[address];
    // The oldest give up their places at once: they may take a moment to close.
    while (!queue.empty() && queue.size() >= per_address_) {
      turned_away.push_back(std::move(queue.front().turn_away));
      queue.pop_front();
    }
    id = next_id_++;
    queue.push_back(Entry{id, std::move(turn_away)});
  }
  for (auto& f : turned_away) {
    if (f) f();
  }
  return std::unique_ptr<Place>(new Place(*this, address, id));
}

std::size_t UnadmittedConnections::count(const std::string& address) const {
  std::lock_guard lock(mu_);
  auto it = by_address_.find(address);
  return it == by_address_.end() ? 0 : it->second.size();
}

void UnadmittedConnections::leave(const std::string& address, std::uint64_t id) {
  std::function<void()> dropped;  // destroyed outside the lock
  std::lock_guard lock(mu_);
  auto it = by_address_.find(address);
  if (it == by_address_.end()) return;
  auto& queue = it->second;
  auto entry = std::find_if(queue.begin(), queue.end(), [&](const Entry& e) { return e.id == id; });
  if (entry != queue.end()) {
    dropped = std::move(entry->turn_away);
    queue.erase(entry);
  }
  if (queue.empty()) by_address_.erase(it);
}

}  // namespace quillon
