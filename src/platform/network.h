// The kernel's view of the network, for finding the address that phones should use.
// Thread-safe; each call reads the current tables afresh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace quillon::platform {

struct Adapter {
  std::uint32_t index = 0;
  std::string name;
  std::vector<std::string> ipv4_addresses;  // dotted decimal, in the system's order
};

// Interface indexes of the IPv4 routes whose destination is 0.0.0.0/0, in table order.
// Fails with the system's message text when the table cannot be read.
Result<std::vector<std::uint32_t>> ipv4_default_route_interfaces();

// Every interface in the system's order, with its IPv4 addresses.
Result<std::vector<Adapter>> list_adapters();

}  // namespace quillon::platform
