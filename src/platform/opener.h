// Opening a file, folder or address with the desktop's default program.
#pragma once

#include <string>

#include "base/result.h"

namespace quillon::platform {

// Starts the system's opener (xdg-open) directly, with `target` as its one argument and no
// shell in between, its output and errors to the null device, and does not wait for it. Fails
// when the opener cannot be started.
Status open_with_default_program(const std::string& target);

}  // namespace quillon::platform
