// QR codes of the connection strings, handed over as a PNG image in standard base64 text.
// Stateless; callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillon {

// Level M, automatic version, 8-pixel modules, a 4-module quiet zone, greyscale 8-bit PNG.
// Fails with "data too long" past the capacity of version 40, or with the PNG encoder's text.
Result<std::string> generate_qr_code(std::string_view text);

}  // namespace quillon
