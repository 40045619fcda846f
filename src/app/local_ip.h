// The address that phones on the local network are to use: the first IPv4 address of an
// interface that carries an IPv4 default route, interfaces taken in the system's order.
#pragma once

#include <string>

#include "base/result.h"

namespace quillon {

Result<std::string> find_local_ip();

}  // namespace quillon
