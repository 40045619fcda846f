// Standard base64 (RFC 4648 alphabet with '+' and '/'), padded with '=', no line breaks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

std::string base64_encode(std::string_view bytes);

}  // namespace quillon
