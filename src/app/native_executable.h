// Whether bytes begin an ELF executable that this system and processor can run: its class, byte
// order and machine are those of this build. Stateless; callable from any thread.
#pragma once

#include <string_view>

namespace quillon {

// head: the file's first bytes (at least the ELF header's first 20; fewer never pass).
bool is_native_executable(std::string_view head);

}  // namespace quillon
