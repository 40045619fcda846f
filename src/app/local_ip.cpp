/*
 * Picks the address by keeping only adapters whose index appears among the IPv4 default-route
 * interfaces, scanned in the order the system lists the adapters.
 */
#include "app/local_ip.h"

#include <algorithm>

#include "platform/network.h"

namespace quillon {

Result<std::string> find_local_ip() {
  constexpr const char* kStrategyError =
      "An error occurred executing the underlying strategy error.\n";
  auto routes = platform::ipv4_default_route_interfaces();
  // Failures from either listing are prefixed with the same fixed text.
  if (!routes) return err(kStrategyError + routes.error());
  auto adapters = platform::list_adapters();
  if (!adapters) return err(kStrategyError + adapters.error());
  for (const auto& adapter : *adapters) {
    if (std::find(routes->begin(), routes->end(), adapter.index) == routes->end()) continue;
    // An adapter on a default route that has no IPv4 address is skipped and the next one is tried.
    if (!adapter.ipv4_addresses.empty()) return adapter.ipv4_addresses.front();
  }
  return err("The Local IP Address wasn't available in the network interfaces list/table");
}

}  // namespace quillon
