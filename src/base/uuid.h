// Random version-4 UUIDs in lower-case hyphenated form, from the kernel's random source.
// Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quillon {

// 16 bytes from getrandom(2); blocks only until the kernel's pool is first initialised.
std::array<std::uint8_t, 16> random_bytes_16();

// Sets the version and variant bits of `bytes` and writes them as 8-4-4-4-12 hexadecimal digits.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

std::string new_uuid_v4_string();

}  // namespace quillon
